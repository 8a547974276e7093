/*
 * Reads a folder's entries in name order into a new `template_set`, stopping at the first failure.
 * `load_folder` lists the names, then reads and parses each file before opening the next, using
 * one text buffer throughout. The set reaches the result only after the last entry has parsed, so
 * a failed load carries an error text and no set.
 */
#include "html_template/loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/failure.h"

namespace html_template {
namespace {

class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() {
    // A failed open leaves -1 here, which must not be closed.
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // A copy would close the same descriptor twice.
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

struct dir_closer {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

std::string failure(std::string_view text) {
  return std::string(engine_name) + ": " + std::string(text);
}

std::string system_error(std::string_view op, const std::string& path, int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in `buf`.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return failure(std::string(op) + " " + path + ": " + text);
}

// The names of the folder's entries, sorted; empty when it cannot be listed.
std::vector<std::string> list_entries(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.c_str()));
  if (!dir) {
    return names;
  }
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  // readdir gives no fixed order, and the order decides which of two definitions of one name wins.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the whole file, or gives the error text.
bool read_file(const std::string& path, std::string& text, std::string& error) {
  descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // errno is passed by value, before building the message can change it.
    error = system_error("open", path, errno);
    return false;
  }
  text.clear();
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) {
      return true;
    }
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) {
        continue;
      }
      error = system_error("read", path, errno);  // a folder fails here, as "Is a directory"
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

load_result load_folder(std::string_view folder) {
  load_result result;
  const std::string dir(folder);
  const std::vector<std::string> names = list_entries(dir);
  // `list_entries` gives no names for a missing folder and for an empty one, so both end in this
  // message.
  if (names.empty()) {
    result.error = failure("pattern matches no files: `" + dir + "/*`");
    return result;
  }
  auto set = std::make_unique<template_set>();
  std::string text;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (!read_file(path, text, result.error)) {
      return result;
    }
    // The path serves the error text and the bare name becomes the template's name; the message is
    // passed on without calling `failure`.
    if (base::failure e = set->parse(path, name, text)) {
      result.error = std::move(*e);
      return result;
    }
  }
  result.set = std::move(set);
  return result;
}

}  // namespace html_template
