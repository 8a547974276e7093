/*
 * Turns a failed database outcome into a thrown handler_failure with its message.
 */
#include "records/check.h"

namespace records {

void checkErr(const storage::db_result<void>& outcome) {
  if (!outcome) {
    throw server::layers::handler_failure(outcome.error().message);
  }
}

}  // namespace records
