/*
 * Checks the three path functions with tables of input and expected output: decoding of percent
 * escapes, lexical cleaning, and escaping back into a URL. The calls are independent and share no
 * state, and each row is traced by name or input so a failure identifies itself.
 */
#include "server/url_path.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentDecodePath, DecodesEscapesAndRejectsBrokenOnes) {
  struct test_case {
    const char* name;
    std::string_view in;
    std::optional<std::string> want;
  };
  // The NUL row gives an explicit length of 4, since a plain literal would end at the NUL. The
  // last row wants an empty string, which differs from the `nullopt` of a broken escape.
  const test_case cases[] = {
      {"plain", "/getTasks", "/getTasks"},
      {"upper and lower hex", "/get%54asks%2f%2F", "/getTasks//"},
      {"plus stays", "/a+b", "/a+b"},
      {"utf-8 bytes", "/%C3%A9", "/\xc3\xa9"},
      {"nul byte", "/a%00b", std::string("/a\0b", 4)},
      {"escaped percent", "/100%25", "/100%"},
      {"lone percent", "/a%", std::nullopt},
      {"one digit", "/a%4", std::nullopt},
      {"non-hex digit", "/a%4g", std::nullopt},
      {"non-hex first", "/%zz", std::nullopt},
      {"empty", "", ""},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::percent_decode_path(c.in), c.want);
  }
}

TEST(CleanPath, ResolvesDotsAndMergesSlashes) {
  struct test_case {
    std::string_view in;
    std::string_view want;
  };
  // In "a/b/../../.." the first two ".." reduce "a/b" to "a" and then to nothing; the third has
  // nothing left to remove and is kept, giving "..".
  const test_case cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a//b///c", "/a/b/c"},
      {"/a/b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/../b", "/b"},
      {"/a/b/../../..", "/"},
      {"/../x", "/x"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/b/../../..", ".."},
      {".", "."},
      {"./", "."},
      {"/api", "/api"},
      {"api/", "api"},
      {"/...", "/..."},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(server::clean_path(c.in), c.want);
  }
}

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest) {
  struct test_case {
    std::string_view in;
    std::string_view want;
  };
  // "%" becomes "%25" even on its own, so escaping an already escaped path changes it again.
  const test_case cases[] = {
      {"/login", "/login"},
      {"/a b", "/a%20b"},
      {"/a?b#c", "/a%3Fb%23c"},
      {"/$&+,:;=@-_.~", "/$&+,:;=@-_.~"},
      {"/%", "/%25"},
      {"/\xc3\xa9", "/%C3%A9"},
      {"/\"<>\\", "/%22%3C%3E%5C"},
      {std::string_view("/\0", 2), "/%00"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(server::escape_path(c.in), c.want);
  }
}

}  // namespace
