/*
 * Writes small template folders to a scratch directory, loads them and checks the names, the
 * rendered output or the exact error text. Successful loads are followed by execute, because which
 * definition won shows only in the output. The last test loads the project's real page folder
 * instead, so its result depends on the files kept there.
 */
#include "html_template/loader.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/scratch_dir.h"

namespace html_template {
namespace {

namespace fs = std::filesystem;

TEST(LoadFolder, ParsesEveryEntryNamedByItsFileName) {
  test_support::scratch_dir dir;
  dir.write("index.html", "<p>{{template \"part\"}}</p>");
  dir.write(".dotted", "{{define \"part\"}}from dotted{{end}}");
  dir.write("zz.css", "p{}");
  load_result r = load_folder(dir.path().string());
  // An ASSERT ends the test here on failure; the lines below dereference the set, which is then
  // empty.
  ASSERT_TRUE(r.set) << r.error;
  // "part" comes from the define inside .dotted, not from a file, and the set also lists an empty
  // name.
  EXPECT_EQ(r.set->names(),
            (std::vector<std::string>{"", ".dotted", "index.html", "part", "zz.css"}));
  std::string out;
  EXPECT_EQ(r.set->execute("index.html", out), std::nullopt);
  EXPECT_EQ(out, "<p>from dotted</p>");
}

// b.html is written first, so parsing in order of creation would leave "from a"; sorted by name,
// b.html comes last and its x replaces the earlier one.
TEST(LoadFolder, ParsesInLexicalOrderSoALaterDefinitionWins) {
  test_support::scratch_dir dir;
  dir.write("b.html", "{{define \"x\"}}from b{{end}}");
  dir.write("a.html", "{{define \"x\"}}from a{{end}}");
  dir.write("index.html", "{{template \"x\"}}");
  load_result r = load_folder(dir.path().string());
  ASSERT_TRUE(r.set) << r.error;
  std::string out;
  EXPECT_EQ(r.set->execute("index.html", out), std::nullopt);
  EXPECT_EQ(out, "from b");
}

TEST(LoadFolder, FailsOnTheFirstEntryThatCannotBeLoaded) {
  struct test_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* subfolder;
    // A link without a target is listed in the folder but cannot be opened, whatever rights the
    // test runs with.
    const char* dangling_link;
    // "@" stands for that path, which is known only once the scratch directory exists.
    std::string want;  // after the folder's path
  };
  const test_case cases[] = {
      {"empty folder", {}, nullptr, nullptr, "pattern matches no files: `@/*`"},
      {"subfolder", {{"index.html", "x"}}, "images", nullptr, "read @/images: Is a directory"},
      {"unreadable entry",
       {{"index.html", "x"}},
       nullptr,
       "gone",
       "open @/gone: No such file or directory"},
      {"parse error names file and line",
       {{"a.html", "ok"}, {"b.html", "\n{{ .\n"}},
       nullptr,
       nullptr,
       "@/b.html:2: unclosed action"},
      {"first failure in order",
       {{"a.html", "{{end}}"}, {"b.html", "{{"}},
       nullptr,
       nullptr,
       "@/a.html:1: unexpected {{end}}"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::scratch_dir dir;
    for (const auto& [name, text] : c.files) {
      dir.write(name, text);
    }
    if (c.subfolder != nullptr) {
      fs::create_directory(dir.path() / c.subfolder);
    }
    if (c.dangling_link != nullptr) {
      fs::create_symlink(dir.path() / "missing-target", dir.path() / c.dangling_link);
    }
    load_result r = load_folder(dir.path().string());
    EXPECT_FALSE(r.set);
    std::string want = "html_template: " + c.want;
    // Only the first "@" is replaced, and each wanted text needs one: without it, find gives npos
    // and replace throws std::out_of_range.
    want.replace(want.find('@'), 1, dir.path().string());
    EXPECT_EQ(r.error, want);
  }
}

// A missing folder gives the same message as an empty one, not an error about opening it.
TEST(LoadFolder, FailsOnAMissingFolder) {
  load_result r = load_folder("/nonexistent-folder-of-templates");
  EXPECT_FALSE(r.set);
  EXPECT_EQ(r.error,
            "html_template: pattern matches no files: `/nonexistent-folder-of-templates/*`");
}

// Every file the project ships in its page folder must parse, and the page must render: a file
// that does not would stop the service at start.
TEST(LoadFolder, LoadsAndRendersTheShippedPageFolder) {
  load_result r = load_folder(std::string(SCOREKEEPER_SOURCE_DIR) + "/frontend");
  ASSERT_TRUE(r.set) << r.error;
  std::string out;
  EXPECT_EQ(r.set->execute("index.html", out), std::nullopt);
  EXPECT_NE(out.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace html_template
