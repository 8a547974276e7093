#pragma once

// The tests' one temporary folder: made fresh under the system's temporary directory, removed
// with everything in it when the object goes. Unit tests write their fixture files in one; an
// integration test's workdir (test_support/workdir.h) lays the service's tree out in one.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace test_support {

class scratch_dir {
 public:
  // Throws std::runtime_error when no folder can be made, so that a test does not go on to write
  // its files somewhere else.
  scratch_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "scorekeeper-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed: " + pattern);
    }
    path_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The path of `relative` inside the folder, as text; nothing is made.
  [[nodiscard]] std::string file(std::string_view relative) const {
    return (path_ / relative).string();
  }

  // Writes `content` as the whole of `relative` inside the folder, making the folders on its way;
  // gives the file's path. A write that fails fails the test.
  std::string write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
      ADD_FAILURE() << "cannot write " << target;
    }
    return target.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
