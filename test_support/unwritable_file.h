#pragma once

// Makes a file unwritable for this process and its children while the object lives, and writable
// again when it goes. For root, whom permission bits do not stop, the file is marked immutable
// (FS_IMMUTABLE_FL, as chattr +i does); for anyone else its write bits are cleared. Either way an
// open for writing fails, as it does for a service that may read its database but not write it.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

class unwritable_file {
 public:
  explicit unwritable_file(std::filesystem::path path) : path_(std::move(path)) {
    if (::geteuid() == 0) {
      immutable_ = set_immutable(true);
      made_ = immutable_;
    } else {
      struct stat st {};
      if (::stat(path_.c_str(), &st) == 0) {
        mode_ = st.st_mode & 07777;
        made_ = ::chmod(path_.c_str(), mode_ & ~0222) == 0;
      }
    }
  }
  ~unwritable_file() { restore(); }
  unwritable_file(const unwritable_file&) = delete;
  unwritable_file& operator=(const unwritable_file&) = delete;

  // Whether the file could be made unwritable (a file system without the immutable flag cannot).
  [[nodiscard]] bool made() const { return made_; }

  // Makes the file writable again now; harmless twice.
  void restore() {
    if (!made_) {
      return;
    }
    if (immutable_) {
      (void)set_immutable(false);
    } else {
      (void)::chmod(path_.c_str(), mode_);
    }
    made_ = false;
  }

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path path_;
  bool made_ = false;
  bool immutable_ = false;
  mode_t mode_ = 0;
};

}  // namespace test_support
