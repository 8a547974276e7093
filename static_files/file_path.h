#pragma once

// The file-path rule of the static folders: a file path from a request is made rooted, cleaned
// lexically and joined to its folder, so no request names anything outside the folder. The rule
// is lexical: a symbolic link inside the folder is followed like any other file.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace static_files {

// "/" put in front, repeated slashes merged, "." elements dropped, ".." elements resolved against
// the element before them and dropped at the root, no trailing slash except on "/" itself.
[[nodiscard]] std::string clean_rooted_path(std::string_view path);

// The name on disk of `file_path` inside `folder` ("./scripts" and "/lib/app.js" give
// "./scripts/lib/app.js"; "/" gives the folder itself). Nothing for a path holding a NUL byte,
// which no file name can hold and which the C library would cut short.
[[nodiscard]] std::optional<std::string> path_in_folder(std::string_view folder,
                                                        std::string_view file_path);

// A descriptor opened read-only with its metadata, or the errno of the failure (ENOENT for a
// refused path).
struct opened_file {
  base::unique_fd fd;
  int error = 0;
  struct stat st {};  // valid with `fd`
};

// Opens `file_path` inside `folder` by the rule above. A missing element, or an element that is a
// file where a folder is needed, gives ENOENT, so both read as "not found". Only regular files and
// folders are opened: anything else (a FIFO, a device, a socket) gives ENOENT as well, without
// waiting: the open does not block on a FIFO that has no writer, and a device is never read.
[[nodiscard]] opened_file open_in_folder(std::string_view folder, std::string_view file_path);

}  // namespace static_files
