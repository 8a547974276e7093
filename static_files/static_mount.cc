#include "static_files/static_mount.h"

#include <utility>

#include "static_files/file_path.h"
#include "static_files/file_server.h"

namespace static_files {

server::handler static_mount(std::string prefix, std::string folder) {
  // The engine has already taken `prefix` off the request path: what is left, with its leading
  // "/", is request_state::filepath, the path the file server serves.
  (void)prefix;
  return [folder = std::move(folder)](server::request_state& ctx) {
    // Until the file server answers, the request has found nothing.
    ctx.reply.set_status(404);
    // A path that cannot be opened (refused, missing, not a file or folder) is not found. What
    // was opened is what the file server serves: one open and one stat per request, and no file
    // can change between the check and the serving.
    opened_file check = open_in_folder(folder, ctx.filepath);
    if (!check.fd.valid()) {
      ctx.reply.set_status(404);
      return;
    }
    serve_file(ctx, folder, ctx.filepath, std::move(check));
  };
}

}  // namespace static_files
