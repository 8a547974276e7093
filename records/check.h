#pragma once

// checkErr: the one way a handler hands a database failure it does not answer itself to the
// recovery layer, which answers 500 with no body and reports the text with the call trace.

#include <concepts>
#include <utility>

#include "host/recovery.h"
#include "records/sqlite.h"

namespace records {

// Returns when `outcome` succeeded; otherwise throws host::handler_failure with its message.
void checkErr(const db_result<void>& outcome);

// Gives the value of a successful `outcome`; otherwise throws host::handler_failure with its
// message: auto list = checkErr(db.query("SELECT * FROM activities"));
template <class T>
requires(!std::same_as<T, void>) [[nodiscard]] T checkErr(db_result<T>&& outcome) {
  if (!outcome) {
    throw host::handler_failure(outcome.error().message);
  }
  return std::move(*outcome);
}

}  // namespace records
