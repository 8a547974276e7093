#pragma once

// A temporary working directory laid out like production, for one integration test:
//   <tmp>/root/{frontend,scripts,database}  the service's working directory
//   <tmp>/stdout, <tmp>/stderr              what the service prints
// Removed with everything in it when the object goes (<tmp> is a scratch_dir).

#include <filesystem>
#include <string>
#include <string_view>

#include "test_support/scratch_dir.h"

namespace test_support {

struct workdir_options {
  bool database_folder = true;                                              // create root/database
  std::string index_html = "<!DOCTYPE html><title>t</title><p>page</p>\n";  // empty: no file
};

class workdir {
 public:
  explicit workdir(workdir_options options = {});
  ~workdir();
  workdir(const workdir&) = delete;
  workdir& operator=(const workdir&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path db_path() const { return root_ / "database" / "data.db"; }
  [[nodiscard]] std::filesystem::path stdout_path() const { return base_.path() / "stdout"; }
  [[nodiscard]] std::filesystem::path stderr_path() const { return base_.path() / "stderr"; }

  // Writes a file below root(), creating its folders.
  void write(std::string_view relative, std::string_view content) const;
  // Runs SQL statements on database/data.db (created if missing); fails the test on error.
  void sql(std::string_view statements) const;

 private:
  scratch_dir base_;
  std::filesystem::path root_;
};

// Reads a whole file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Runs SQL on any SQLite file; gives the error text, empty on success.
[[nodiscard]] std::string run_sql(const std::filesystem::path& db, std::string_view statements);

// Runs a query and gives its rows, columns separated by "|" and rows by "\n".
[[nodiscard]] std::string query_sql(const std::filesystem::path& db, std::string_view query);

}  // namespace test_support
