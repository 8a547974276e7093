#include "records/check.h"

namespace records {

void checkErr(const db_result<void>& outcome) {
  if (!outcome) {
    throw host::handler_failure(outcome.error().message);
  }
}

}  // namespace records
