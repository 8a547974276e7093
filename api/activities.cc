#include "api/activities.h"

namespace api {

void getTasks(host::request_state&) {}
void addTask(host::request_state&) {}

}  // namespace api
