/*
 * Builds a handler that answers 404 whatever the two strings are.
 */
#include "host/static_mount.h"

namespace host {

handler static_mount(std::string, std::string) {
  return [](request_state& ctx) { ctx.reply.set_status(404); };
}

}  // namespace host
