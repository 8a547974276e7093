/*
 * Feeds small MIME lists to the extension table and compares the types it then returns. The glob
 * and mime.types fixtures are written into a scratch directory and read back through the table's
 * own loaders, so parsing, precedence and lookup are tested together. Tables are built locally,
 * except in the concurrency test, which uses the process-wide one and so reads whatever the host
 * has installed. File name splitting is tested apart from the table.
 */
#include "static_files/content_type.h"

#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/scratch_dir.h"

namespace {

using test_support::scratch_dir;

// Line order matters: the weight 50 entry for "*.foo" stands before the weight 40 one, and the
// loader keeps the first it meets. The lines that must add nothing are mixed with good ones, so
// the entry for "*.lat" also shows that reading goes on after a rejected line.
constexpr std::string_view glob_fixture =
    "# generated; comment lines are skipped\n"
    "50:text/x-foo:*.foo\n"
    "40:text/x-foo-lighter:*.foo\n"
    "50:application/x-bar:*.bar:cs\n"
    "50:text/x-c++src:*.C\n"
    "50:text/x-csrc:*.c\n"
    "50:text/x-glob:*.[ch]x\n"
    "50:text/x-question:*.fo?\n"
    "50:text/x-readme:README\n"
    "50:text/x-short:*.\n"
    "50:application/x-javascript:*.js\n"
    "50:not a type:*.nt\n"
    "50:text/x-latin; charset=iso-8859-1:*.lat\n"
    "just some words\n"
    ":application/x-noweight:*.nw\n";

// "one" is given twice to show replacement, while "uno" shares only the first of those lines and
// must keep its type. The "#" after "three" starts a comment in mid-line, so "four" must not
// become an extension.
constexpr std::string_view types_fixture =
    "# a mime.types file\n"
    "text/x-one\t\tone uno\n"
    "# text/x-commented c\n"
    "application/x-two two three # four\n"
    "application/x-alone\n"
    "image/x-later one\n"
    "application/x-js js\n"
    "text/csv; charset=iso-8859-1 csv\n"
    "application/x-long averyveryverylongextension\n";

// An extension and the type the table must give for it ("" for none).
struct lookup_case {
  std::string_view extension;
  std::string_view want;
};

void expect_lookups(const static_files::type_table& table, std::span<const lookup_case> cases) {
  for (const lookup_case& c : cases) {
    // The loop's checks share one source line, so the trace is what tells which extension failed.
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(table.lookup(c.extension), c.want);
  }
}

TEST(TypeTable, StartsWithTheBuiltInEntries) {
  const static_files::type_table table;
  // ".JS" and ".Html" are found by the second, lower-case lookup. "js" stays unknown because the
  // dot is part of the key.
  const lookup_case cases[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".JS", "text/javascript; charset=utf-8"},
      {".Html", "text/html; charset=utf-8"},
      {".txt", ""},
      {"js", ""},
      {"", ""},
  };
  expect_lookups(table, cases);
}

TEST(TypeTable, GlobFileAddsPlainExtensionsWithoutReplacing) {
  const scratch_dir dir;
  static_files::type_table table;
  // Fatal on failure, since without the file's entries the lookups below would only add noise.
  ASSERT_TRUE(table.add_glob_file(dir.write("globs2", glob_fixture)));
  // ".C" and ".c" hold different types, so an exact match must come before the lower-case one.
  // ".js" keeps its built-in type although the fixture names another, and ".lat" keeps the charset
  // its line gives instead of gaining utf-8.
  const lookup_case cases[] = {
      {".foo", "text/x-foo; charset=utf-8"},
      {".FOO", "text/x-foo; charset=utf-8"},
      {".bar", "application/x-bar"},
      {".C", "text/x-c++src; charset=utf-8"},
      {".c", "text/x-csrc; charset=utf-8"},
      {".hx", ""},
      {".fo?", ""},
      {".foa", ""},
      {"README", ""},
      {".", ""},
      {".js", "text/javascript; charset=utf-8"},
      {".nt", ""},
      {".lat", "text/x-latin; charset=iso-8859-1"},
      {".nw", ""},
  };
  expect_lookups(table, cases);
}

TEST(TypeTable, TypesFileEntriesReplaceEarlierOnes) {
  const scratch_dir dir;
  static_files::type_table table;
  ASSERT_TRUE(table.add_types_file(dir.write("mime.types", types_fixture)));
  // ".JS" must follow the replaced ".js": an entry has to be updated for the lower-case lookup
  // too, or the built-in type would still show there.
  const lookup_case cases[] = {
      {".one", "image/x-later"},
      {".uno", "text/x-one; charset=utf-8"},
      {".c", ""},
      {".two", "application/x-two"},
      {".three", "application/x-two"},
      {".four", ""},
      {".js", "application/x-js"},
      {".JS", "application/x-js"},
      {".AVeryVeryVeryLongExtension", "application/x-long"},
      {".AVeryVeryVeryLongExtensioN2", ""},
      // Split at the space: "text/csv;" is the type, and the parameter is taken for an extension.
      {".csv", "text/csv; charset=utf-8"},
  };
  expect_lookups(table, cases);
}

TEST(TypeTable, UnreadableFilesAreReported) {
  const scratch_dir dir;
  static_files::type_table table;
  // Nothing was written under either name, so opening fails.
  EXPECT_FALSE(table.add_glob_file(dir.file("globs2")));
  EXPECT_FALSE(table.add_types_file(dir.file("mime.types")));
}

TEST(TypeTableLoad, FirstReadableGlobFileWinsOverEverythingElse) {
  const scratch_dir dir;
  // The first path does not exist and is passed over; "globs2" is then the one file read. ".y" and
  // ".z" stay unknown because the second glob file and the types file are left out.
  const std::vector<std::string> globs = {dir.file("local-globs2"),
                                          dir.write("globs2", "50:text/x-first:*.x\n"),
                                          dir.write("globs2-second", "50:text/x-second:*.y\n")};
  const std::vector<std::string> types = {dir.write("mime.types", "text/x-types x z\n")};
  const static_files::type_table table = static_files::load_type_table(globs, types);
  EXPECT_EQ(table.lookup(".x"), "text/x-first; charset=utf-8");
  EXPECT_EQ(table.lookup(".y"), "");
  EXPECT_EQ(table.lookup(".z"), "");
}

TEST(TypeTableLoad, WithoutGlobFilesEveryTypesFileIsReadInOrder) {
  const scratch_dir dir;
  const std::vector<std::string> globs = {dir.file("a"), dir.file("b")};
  // The absent file in the middle must not end the loading: ".y" goes from text/x-first to
  // text/x-second only if the third file is still read.
  const std::vector<std::string> types = {
      dir.write("first.types", "text/x-first x y\n"), dir.file("absent.types"),
      dir.write("second.types", "text/x-second y\nimage/x-css css\n")};
  const static_files::type_table table = static_files::load_type_table(globs, types);
  EXPECT_EQ(table.lookup(".x"), "text/x-first; charset=utf-8");
  EXPECT_EQ(table.lookup(".y"), "text/x-second; charset=utf-8");
  EXPECT_EQ(table.lookup(".css"), "image/x-css");
}

TEST(TypeTableLoadConcurrency, HostTableIsBuiltOnceForEveryThread) {
  std::vector<const static_files::type_table*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is never resized, so no lock is needed;
    // `i` is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = &static_files::host_type_table(); });
  }
  // Joining first makes the threads' writes visible to the comparison below.
  for (std::thread& t : threads) {
    t.join();
  }
  for (const static_files::type_table* table : seen) {
    EXPECT_EQ(table, seen.front());
  }
  EXPECT_EQ(static_files::host_type_table().lookup(".html"), "text/html; charset=utf-8");
}

TEST(FileExtension, TakesTheLastDotOfTheLastElement) {
  struct test_case {
    std::string_view name;
    std::string_view want;
  };
  // A dot in a directory name does not count, as "lib.d/README" shows. Case is kept, ".Css" for
  // instance, since folding it is left to the table's lookup.
  const test_case cases[] = {
      {"app.js", ".js"},
      {"archive.tar.gz", ".gz"},
      {"README", ""},
      {"lib.d/README", ""},
      {".profile", ".profile"},
      {"trailing.", "."},
      {"/scripts/a.b/c.Css", ".Css"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_files::file_extension(c.name), c.want);
  }
}

}  // namespace
