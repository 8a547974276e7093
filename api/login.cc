#include "api/login.h"

namespace api {

void login(host::request_state&) {}

}  // namespace api
