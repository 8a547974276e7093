/*
 * Turns a requested path into a name below a given folder and opens it, reporting failures as
 * errno values. Cleaning works on the text alone and comes before the join, so ".." elements are
 * used up before the folder's name is in front of them. The type check comes after the open and
 * uses the descriptor.
 */
#include "static_files/file_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace static_files {

std::string clean_rooted_path(std::string_view path) {
  std::vector<std::string_view> elements;
  size_t at = 0;
  // The bound includes size() so that an empty last element is visited too; `at` then becomes
  // size() + 1 and ends the loop. "/a/../../b" pushes "a", pops it, ignores the second ".." and
  // gives "/b".
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view element = path.substr(at, end - at);
    if (element == "..") {
      if (!elements.empty()) {
        elements.pop_back();
      }
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    at = end + 1;
  }
  if (elements.empty()) {
    return "/";
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (const std::string_view element : elements) {
    out.push_back('/');
    out.append(element);
  }
  return out;
}

std::optional<std::string> path_in_folder(std::string_view folder, std::string_view file_path) {
  if (file_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out(folder.empty() ? std::string_view(".") : folder);
  // A root folder keeps its single slash.
  while (out.size() > 1 && out.back() == '/') {
    out.pop_back();
  }
  const std::string cleaned = clean_rooted_path(file_path);
  if (cleaned != "/") {
    if (out != "/") {
      out.append(cleaned);
    } else {
      out = cleaned;
    }
  }
  return out;
}

opened_file open_in_folder(std::string_view folder, std::string_view file_path) {
  const std::optional<std::string> name = path_in_folder(folder, file_path);
  if (!name) {
    return {base::unique_fd(), ENOENT};
  }
  // O_NONBLOCK so that a FIFO without a writer opens at once, to be refused below; on the regular
  // files that are served it changes nothing. O_NOCTTY so that a terminal never becomes the
  // process's own.
  base::unique_fd fd(::open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    // errno is saved first, before later calls can change it.
    const int error = errno;
    return {base::unique_fd(), error == ENOTDIR ? ENOENT : error};
  }
  opened_file out{std::move(fd), 0};
  // Asking the descriptor, not the name, describes the opened file even if the name was replaced
  // meanwhile.
  if (::fstat(out.fd.get(), &out.st) != 0) {
    return {base::unique_fd(), errno};
  }
  if (!S_ISREG(out.st.st_mode) && !S_ISDIR(out.st.st_mode)) {
    return {base::unique_fd(), ENOENT};
  }
  return out;
}

}  // namespace static_files
