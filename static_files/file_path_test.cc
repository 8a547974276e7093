/*
 * Checks the file-path rule in three layers: the cleaning of a request path as plain text, its
 * joining to a folder, and the opening of the result on a real folder tree. The last test covers
 * the descriptor owner that carries an opened file. The first three walk tables of inputs and
 * wanted results, and a trace names the input of a failing row.
 */
#include "static_files/file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "test_support/scratch_dir.h"

namespace {

using namespace std::string_view_literals;

TEST(CleanRootedPath, StaysAtOrBelowTheRoot) {
  struct test_case {
    std::string_view in;
    std::string_view want;
  };
  // Cleaning "/a/b/../../../.." uses up "b" and "a", and the two ".." left over are dropped at the
  // root. Only an element that is exactly ".." climbs, so "..a" and "b.." stay, and a backslash
  // separates nothing.
  const test_case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"app.js", "/app.js"},
      {"/app.js", "/app.js"},
      {"//lib///app.js", "/lib/app.js"},
      {"/lib/", "/lib"},
      {"/./lib/./app.js/.", "/lib/app.js"},
      {"/lib/../app.js", "/app.js"},
      {"/..", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"..", "/"},
      {"../x/../../y", "/y"},
      {"/a/b/../../../..", "/"},
      {"/...", "/..."},
      {"/..a/b..", "/..a/b.."},
      {"/a\\..\\b", "/a\\..\\b"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(static_files::clean_rooted_path(c.in), c.want);
  }
}

TEST(PathInFolder, JoinsTheCleanedPathToTheFolder) {
  struct test_case {
    std::string_view folder;
    std::string_view in;
    std::optional<std::string> want;
  };
  // The path is cleaned before it is joined, so "/../scripts/app.js" cannot reach a sibling of
  // "./frontend". The "sv" suffix keeps the NUL, where a plain literal would be cut at it.
  const test_case cases[] = {
      {"./scripts", "/lib/app.js", "./scripts/lib/app.js"},
      {"./scripts", "/", "./scripts"},
      {"./scripts/", "/app.js", "./scripts/app.js"},
      {"./frontend", "/../scripts/app.js", "./frontend/scripts/app.js"},
      {"./frontend", "/../../../etc/passwd", "./frontend/etc/passwd"},
      {"", "/x", "./x"},
      {"/", "/x", "/x"},
      {"./scripts", "/app.js\0.png"sv, std::nullopt},
      {"./scripts", "\0"sv, std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + std::string(c.in));
    EXPECT_EQ(static_files::path_in_folder(c.folder, c.in), c.want);
  }
}

TEST(OpenInFolder, OpensOnlyInsideAndTellsWhyNot) {
  const test_support::scratch_dir dir;
  const std::filesystem::path& base = dir.path();
  (void)dir.write("root/lib/app.js", "inside");
  (void)dir.write("secret.txt", "outside");
  ASSERT_EQ(::mkfifo((base / "root" / "lib" / "fifo").c_str(), 0600), 0);
  // The link itself is followed; the refusal comes from its target being a device.
  std::filesystem::create_symlink("/dev/null", base / "root" / "lib" / "null");
  const std::string folder = (base / "root").string();

  struct test_case {
    std::string_view in;
    int want_error;  // 0: opened
  };
  const test_case cases[] = {
      {"/lib/app.js", 0},
      {"/lib", 0},
      {"/", 0},
      {"/../secret.txt", ENOENT},
      {"/lib/../../secret.txt", ENOENT},
      {"/missing.js", ENOENT},
      {"/lib/app.js/inner", ENOENT},
      {"/lib/app.js\0"sv, ENOENT},
      {"/lib/fifo", ENOENT},
      {"/lib/null", ENOENT},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    const static_files::opened_file f = static_files::open_in_folder(folder, c.in);
    EXPECT_EQ(f.error, c.want_error);
    EXPECT_EQ(f.fd.valid(), c.want_error == 0);
  }
}

TEST(UniqueFd, ClosesOnceWhenMovedAndDestroyed) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    base::unique_fd first(raw);
    base::unique_fd second(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(second.get(), raw);
    base::unique_fd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    // F_GETFD fails on a closed descriptor, so it tells whether the number is still open without
    // changing it.
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
