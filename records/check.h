#pragma once

// checkErr: the one way a handler hands a database failure it does not answer itself to the
// recovery layer, which answers 500 with no body and reports the text with the call trace.

#include <concepts>
#include <utility>

#include "server/layers/recovery.h"
#include "storage/sqlite.h"

namespace records {

// Returns when `outcome` succeeded; otherwise throws server::layers::handler_failure with its
// message.
void checkErr(const storage::db_result<void>& outcome);

// Gives the value of a successful `outcome`; otherwise throws server::layers::handler_failure with
// its message: auto list = checkErr(db.query("SELECT * FROM activities"));
template <class T>
requires(!std::same_as<T, void>) [[nodiscard]] T checkErr(storage::db_result<T>&& outcome) {
  if (!outcome) {
    throw server::layers::handler_failure(outcome.error().message);
  }
  return std::move(*outcome);
}

}  // namespace records
