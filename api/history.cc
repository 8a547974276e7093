#include "api/history.h"

namespace api {

void completeTask(host::request_state&) {}
void getHistory(host::request_state&) {}

}  // namespace api
