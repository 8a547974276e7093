#pragma once

// For tests only: what the code under test writes to a descriptor, read back.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace test_support {

// The descriptor `fd` sent to a temporary file while the object lives.
class captured_fd {
 public:
  explicit captured_fd(int fd) : fd_(fd), file_(std::tmpfile()) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
  }
  ~captured_fd() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    std::fclose(file_);
  }
  captured_fd(const captured_fd&) = delete;
  captured_fd& operator=(const captured_fd&) = delete;

  // Everything written so far.
  [[nodiscard]] std::string text() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

// Every byte `fd` gives until its end (or an error).
[[nodiscard]] inline std::string read_to_end(int fd) {
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace test_support
