#pragma once

// The file server behind the static mounts: one request for one path in one folder. It answers
// the redirects to a path's canonical form, serves a folder's "index.html" or an empty listing
// (listing is turned off), and serves a file with the conditional rules of RFC 9110 (the
// modification time is the only validator, no entity tag is ever sent) and byte ranges.
// Only regular files and folders are served (file_path.h). Nothing is kept between requests but
// the content-type table; file bodies go from the file to the socket with sendfile(2), the parts
// of a multi-range reply too, each after a head of its own, so no reply is held in memory.

#include <string_view>

#include "server/request_state.h"
#include "static_files/file_path.h"

namespace static_files {

// Serves `path` (the request path without the mount's prefix; "/" is put in front when missing)
// from `folder`, by the file-path rule, through `ctx.reply`. Reads the request's conditional
// headers, "Range" and the raw query (kept on redirects). Sets the status of every reply it
// makes: 200, 206, 301, 304, 403, 404, 412, 416 or 500.
void serve_file(server::request_state& ctx, std::string_view folder, std::string_view path);

// The same, for `path` already opened in `folder` by the file-path rule (open_in_folder, by a
// static mount that checks the path can be opened): the file is served from that descriptor and
// not looked up again.
void serve_file(server::request_state& ctx, std::string_view folder, std::string_view path,
                opened_file opened);

// The text reply for a file that cannot be opened or read with error `error` (an errno value).
struct failure_reply {
  int status;
  std::string_view text;  // without the final newline
};
[[nodiscard]] failure_reply reply_for_error(int error);

}  // namespace static_files
