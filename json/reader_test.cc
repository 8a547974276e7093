/*
 * Feeds JSON texts to `decode_object` and `validate` and compares the status, the message and the
 * record left behind with what is expected. The inputs come from tables inside the tests and from
 * a corpus directory on disk. A record starts out with known values and hands out a list of fields
 * pointing into itself; the decoder writes through those pointers, so the test then reads the
 * outcome from the record. Table loops build a new record for every row, which keeps a value
 * stored by one row from hiding a failure in the next.
 */
#include "json/reader.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace json {
namespace {

// A record of every kind of field, filled with values no test body stores, so that a field that
// was left alone is told apart from one that was set.
struct sample {
  std::int64_t id = 7;
  std::string name = "keep";
  std::int64_t points = -7;

  // The pointers aim into this very object, so the list is good only while the object lives at the
  // same place; a copy of the record needs its own call.
  [[nodiscard]] std::vector<field> fields() {
    return {{.key = "id", .integer = &id},
            {.key = "name", .text = &name},
            {.key = "points", .integer = &points}};
  }
};

// The decoder takes a span, which owns nothing, so the list is held in a named local until the
// call returns. Decoded values come back through `s`, the verdict through the result.
decode_result decode(std::string_view text, sample& s) {
  const std::vector<field> f = s.fields();
  return decode_object(text, f);
}

// Binary mode keeps the bytes as they are on disk, which matters for inputs that test control
// characters and invalid UTF-8. A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The innermost array is empty: a depth of 3 gives `[[[]]]`. The depth is thus exactly the number
// of containers open at the deepest point, which lets callers hit `max_depth` to the level.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonCorpus, AcceptsEveryValidAndRejectsEveryInvalidFile) {
  const std::filesystem::path dir =
      std::filesystem::path(SCOREKEEPER_TESTDATA) / "json-test-suite" / "test_parsing";
  // A fatal check, because `directory_iterator` would throw on a missing directory.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "the JSON corpus is missing: " << dir;
  int accepted = 0;
  int rejected = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string text = read_file(entry.path());
    sample s;
    // The decoder runs on every file, whatever its prefix, before the branches below decide what
    // is checked.
    const decode_result decoded = decode(text, s);
    const bool valid = validate(text);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(valid);
      // the decoder reads the same grammar: a valid text may fail only for what it holds
      EXPECT_NE(decoded.status, decode_status::syntax_error) << decoded.message;
      ++accepted;
    } else if (name.starts_with("n_")) {
      // The decoder's status is not checked here, because it stops after the first value: `{} {}`
      // is invalid as a whole text, yet decodes without error.
      EXPECT_FALSE(valid);
      ++rejected;
    }
    // i_ files may go either way; running them under the sanitizers shows they do no harm
  }
  // Without these counts an empty directory, or one whose files lost their prefixes, would pass
  // with nothing checked.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
}

TEST(JsonValidate, ChecksTheWholeTextAndItsNesting) {
  struct test_case {
    const char* name;
    std::string text;
    bool want;
  };
  // Several rows fail only at the final end check: for `01` the number ends after the zero, and
  // for `1x` after the one, so input is left over. At the limit, the last bracket of 10000 finds
  // 9999 containers open, and 0 + 9999 + 1 does not exceed `max_depth`; one more bracket makes
  // 10001 and fails.
  const test_case cases[] = {
      {"white space around", " \t\r\n{\"a\": [1, -0.5e+3, true, null]} \n", true},
      {"scalar alone", "\"x\"", true},
      {"trailing value", "{} {}", false},
      {"trailing garbage", "1x", false},
      {"only white space", " \n", false},
      {"form feed is no white space", "\f1", false},
      {"leading zero", "01", false},
      {"bare fraction", "1.", false},
      {"raw control in string", "\"a\x01\"", false},
      {"invalid UTF-8 in string is no syntax error", "\"\xff\"", true},
      {"bad escape", R"("\x")", false},
      {"short unicode escape", R"("\u12")", false},
      {"comma before closer", "[1,]", false},
      {"missing colon", R"({"a" 1})", false},
      {"nesting at the limit", nested_arrays(max_depth), true},
      {"nesting past the limit", nested_arrays(max_depth + 1), false},
      {"far too deep and unclosed", std::string(100000, '['), false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(c.text), c.want);
  }
}

// Holds the decoder to storing nothing before the closing brace: decoded values wait in
// `pending_value` entries, and an early return drops them.
TEST(JsonDecode, SyntaxErrorsLeaveEveryFieldUnchanged) {
  struct test_case {
    const char* name;
    std::string text;
  };
  // The fault after a mismatch must give `syntax_error`, so a syntax error outranks a misfit seen
  // earlier. In the row that is too deep, the object itself counts as one level, so `max_depth`
  // arrays inside it make 10001.
  const test_case cases[] = {
      {"empty", ""},
      {"white space only", " \t\r\n"},
      {"ends inside the object", R"({"name":"Run","points":5)"},
      {"ends inside a string", R"({"name":"Ru)"},
      {"fault after good members", R"({"name":"Run","points":5,})"},
      {"fault after a mismatch", R"({"name":1,"points":5 "id":1})"},
      {"fault inside a skipped value", R"({"name":"Run","other":[1,}]})"},
      {"bad literal", R"({"name":nul})"},
      {"top-level bad literal", "nul"},
      {"member value too deep", "{\"name\":\"Run\",\"x\":" + nested_arrays(max_depth) + "}"},
      {"unclosed deep array", std::string(100000, '[')},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample s;
    const decode_result r = decode(c.text, s);
    EXPECT_EQ(r.status, decode_status::syntax_error);
    EXPECT_FALSE(r.message.empty());
    // These are the initial values of `sample` and must change together with it.
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.name, "keep");
    EXPECT_EQ(s.points, -7);
  }
}

TEST(JsonDecode, ReadsOnlyTheFirstValue) {
  struct test_case {
    const char* name;
    std::string text;
    decode_status want;
    std::string want_name;
  };
  // The deepest member allowed has `max_depth - 1` arrays, since the enclosing object takes the
  // first level: 1 + 9998 + 1 = 10000 at the last bracket. The `name` after it shows that decoding
  // goes on behind the skipped value. In the array row the inner object has a matching key, but
  // only a top-level object fills fields.
  const test_case cases[] = {
      {"null", " null", decode_status::ok, "keep"},
      {"null then garbage", "null]]", decode_status::ok, "keep"},
      {"second object ignored", R"({"name":"a"} {"name":"b"})", decode_status::ok, "a"},
      {"garbage after the object", R"({"name":"a"}})", decode_status::ok, "a"},
      {"deepest nesting allowed in a member",
       "{\"x\":" + nested_arrays(max_depth - 1) + ",\"name\":\"a\"}", decode_status::ok, "a"},
      {"array", R"([{"name":"a"}])", decode_status::not_object, "keep"},
      {"string", R"("a")", decode_status::not_object, "keep"},
      {"number", "5", decode_status::not_object, "keep"},
      {"true", "true", decode_status::not_object, "keep"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample s;
    const decode_result r = decode(c.text, s);
    EXPECT_EQ(r.status, c.want) << r.message;
    EXPECT_EQ(s.name, c.want_name);
  }
}

TEST(JsonDecode, TakesOnlyPlainDecimalWholeNumbersForIntegers) {
  struct test_case {
    const char* value;
    bool fits;
    std::int64_t want;
  };
  // The form of the number decides, not its value: `2.0`, `1e2` and `1E+0` are whole in arithmetic
  // but have a fraction or an exponent, so they do not fit. The two rows just beyond the int64
  // limits are well-formed JSON, hence a mismatch and not a syntax error.
  const test_case cases[] = {
      {"5", true, 5},
      {"-0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"2.0", false, 0},
      {"1e2", false, 0},
      {"1E+0", false, 0},
      {R"("5")", false, 0},
      {"true", false, 0},
      {"false", false, 0},
      {"{}", false, 0},
      {"[5]", false, 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.value);
    sample s;
    // Rows that do not fit expect 0, so the field starts at 0 and must still be 0 afterwards. The
    // `-0` row differs from them only in its status.
    s.points = 0;
    // The value is pasted in without quoting, so `"5"` reaches the decoder as a string and `5` as
    // a number.
    const decode_result r = decode(std::string(R"({"points":)") + c.value + "}", s);
    EXPECT_EQ(r.status, c.fits ? decode_status::ok : decode_status::mismatch) << r.message;
    EXPECT_EQ(s.points, c.want);
  }
}

TEST(JsonDecode, MismatchKeepsTheFieldAndGoesOn) {
  struct test_case {
    const char* name;
    const char* text;
    decode_status want;
    // The last three columns are the record after decoding; 7, `keep` and -7 mean that the field
    // was left alone.
    std::int64_t id;
    std::string text_field;
    std::int64_t points;
  };
  // A misfit does not touch the pending entry of its field. With `"points":3,"points":3.5` the
  // first member sets it to 3, the second only raises the mismatch, and 3 is stored at the end,
  // not the initial -7.
  const test_case cases[] = {
      {"number for text", R"({"name":5,"points":1})", decode_status::mismatch, 7, "keep", 1},
      {"members around a mismatch", R"({"id":1,"points":"5","name":"Run"})",
       decode_status::mismatch, 1, "Run", -7},
      {"object for text", R"({"name":{"a":[1]},"id":2})", decode_status::mismatch, 2, "keep", -7},
      {"later duplicate wins", R"({"name":"a","name":"b"})", decode_status::ok, 7, "b", -7},
      {"mismatching duplicate keeps the earlier", R"({"points":3,"points":3.5})",
       decode_status::mismatch, 7, "keep", 3},
      {"null leaves the field", R"({"name":null,"points":null})", decode_status::ok, 7, "keep", -7},
      {"unknown keys skipped", R"({"other":{"name":"x"},"more":[],"id":4})", decode_status::ok, 4,
       "keep", -7},
      {"empty object", "{ }", decode_status::ok, 7, "keep", -7},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample s;
    const decode_result r = decode(c.text, s);
    EXPECT_EQ(r.status, c.want) << r.message;
    // The message must be present exactly when the status is not `ok`, so a mismatch has to
    // explain itself although the other members were stored.
    EXPECT_EQ(r.message.empty(), c.want == decode_status::ok);
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.name, c.text_field);
    EXPECT_EQ(s.points, c.points);
  }
}

TEST(JsonDecode, MatchesKeysExactlyThenUnderSimpleCaseFolding) {
  struct test_case {
    const char* name;
    std::string key;
    bool matches;
  };
  // The kelvin row fails because the sixth letter wanted is `s`, while that sign folds only to
  // `k`. `point` runs out with one letter of the field's key unmatched, and `pointss` has one left
  // over.
  const test_case cases[] = {
      {"exact", "points", true},
      {"upper case", "POINTS", true},
      {"mixed case", "PoInTs", true},
      {"escaped letters", R"(\u0070oints)", true},
      {"long s folds to s", "point\xC5\xBF", true},
      {"long s escaped", R"(point\u017f)", true},
      {"kelvin sign is no s", "point\xE2\x84\xAA", false},
      {"cyrillic o is no o", "p\xD0\xBEints", false},
      {"dotless i is no i", "po\xC4\xB1nts", false},
      {"prefix", "point", false},
      {"longer", "pointss", false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample s;
    const decode_result r = decode("{\"" + c.key + "\":5}", s);
    // Success is expected for rows that do not match too, since an unknown key is skipped without
    // a mismatch; only `points` tells the two apart.
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(s.points, c.matches ? 5 : -7);
  }

  // The kelvin sign is k: a field keyed "kind" takes it.
  std::int64_t kind = 0;
  // The sign takes three bytes in the text but stands for one letter of the key, so the comparison
  // must step the two sides by different amounts to line up `IND` with `ind`.
  const field kind_field[] = {{.key = "kind", .integer = &kind}};
  EXPECT_TRUE(decode_object("{\"\xE2\x84\xAAIND\":3}", kind_field).ok());
  EXPECT_EQ(kind, 3);
}

TEST(JsonDecode, PrefersTheExactKeyOverAnEarlierFoldedOne) {
  std::string upper;
  std::string lower;
  // The order of the fields matters: `Name` comes first and would match `name` by folding. Were
  // exact and folded matches tried together field by field, both members would land in `upper` and
  // `lower` would stay empty. `NAME` equals neither key exactly, so it goes to the first one that
  // folds.
  const field fields[] = {{.key = "Name", .text = &upper}, {.key = "name", .text = &lower}};
  ASSERT_TRUE(decode_object(R"({"name":"exact","NAME":"folded"})", fields).ok());
  EXPECT_EQ(lower, "exact");
  EXPECT_EQ(upper, "folded");
}

TEST(JsonDecode, ResolvesEscapesAndReplacesWhatIsNotUnicode) {
  struct test_case {
    const char* name;
    std::string body;
    std::string want;
  };
  const test_case cases[] = {
      {"simple escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {"unicode escapes", R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
      {"escaped NUL", R"(a\u0000b)", std::string("a\0b", 3)},
      {"surrogate pair", R"(\uD834\uDD1E)", "\xF0\x9D\x84\x9E"},
      {"lone high surrogate", R"(\uD834x)", "\xEF\xBF\xBDx"},
      {"lone low surrogate", R"(\uDD1E)", "\xEF\xBF\xBD"},
      {"high surrogate then escape", R"(\uD834\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {"two high surrogates", R"(\uD834\uD834)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid UTF-8 kept", "\xC3\xA9\xF0\x9F\x98\x80\x7F", "\xC3\xA9\xF0\x9F\x98\x80\x7F"},
      {"stray byte", "a\xFFz", "a\xEF\xBF\xBDz"},
      {"cut sequence", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three bytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample s;
    const decode_result r = decode("{\"name\":\"" + c.body + "\"}", s);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(s.name, c.want);
  }
}

TEST(JsonDecode, ExplainsWhyItFailed) {
  struct test_case {
    std::string text;
    const char* want_in_message;
  };
  // Offsets count bytes from 0: in `{"name" "Run"}` the second string starts at 8, where the colon
  // should be. With two misfits the message names the first, `points`. The expected 10000 is
  // `max_depth` written out and has to follow it.
  const test_case cases[] = {
      {" ", "empty"},
      {R"({"name":"Run")", "ends inside a value"},
      {R"({"name" "Run"})", "offset 8"},
      {"[1]", "an array"},
      {R"({"id":1,"points":"5","name":4})", "\"points\" is a string"},
      {"{\"x\":" + std::string(max_depth, '[') + "}", "deeper than 10000"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.text);
    sample s;
    // The second decode runs only when the check fails. It works on a record the first call may
    // have changed, which does not affect the message.
    EXPECT_NE(decode(c.text, s).message.find(c.want_in_message), std::string::npos)
        << decode(c.text, s).message;
  }
}

// A record with a list of whole numbers beside an integer, as a rule's order of turns is read.
struct with_list {
  // Two equal elements let an untouched list be told from one that was emptied, replaced or
  // appended to.
  std::vector<std::int64_t> turns = {7, 7};
  std::int64_t id = 7;

  [[nodiscard]] std::vector<field> fields() {
    return {{.key = "turns", .integers = &turns}, {.key = "id", .integer = &id}};
  }
};

TEST(JsonDecode, TakesAnArrayOfWholeNumbersForAList) {
  struct test_case {
    const char* name;
    std::string text;
    decode_status want;
    std::vector<std::int64_t> turns;
    std::int64_t id;
  };
  // Must equal the initial `turns` of `with_list`.
  const std::vector<std::int64_t> untouched = {7, 7};
  // On an element that does not fit, the reader goes back to the opening bracket and skips the
  // array as an ordinary value. That is how `[1,]` becomes a syntax error: the closer after the
  // comma is first taken for a misfit, then the second reading finds no value there. In `[1,2.5]`
  // the 1 was already collected, but in a list that is dropped, so the field keeps both sevens.
  const test_case cases[] = {
      {"numbers in order", R"({"turns":[3, 1 ,-2],"id":1})", decode_status::ok, {3, 1, -2}, 1},
      {"empty array empties it", R"({"turns":[ ]})", decode_status::ok, {}, 7},
      {"the extremes",
       R"({"turns":[-9223372036854775808,9223372036854775807]})",
       decode_status::ok,
       {INT64_MIN, INT64_MAX},
       7},
      {"null leaves it", R"({"turns":null,"id":2})", decode_status::ok, untouched, 2},
      {"later duplicate wins", R"({"turns":[1],"turns":[2,3]})", decode_status::ok, {2, 3}, 7},
      {"a fraction", R"({"turns":[1,2.5],"id":3})", decode_status::mismatch, untouched, 3},
      {"an exponent", R"({"turns":[1e2]})", decode_status::mismatch, untouched, 7},
      {"out of range", R"({"turns":[9223372036854775808]})", decode_status::mismatch, untouched, 7},
      {"a string element", R"({"turns":["1"],"id":4})", decode_status::mismatch, untouched, 4},
      {"a nested array", R"({"turns":[[1]],"id":4})", decode_status::mismatch, untouched, 4},
      {"a null element", R"({"turns":[1,null]})", decode_status::mismatch, untouched, 7},
      {"a number for the list", R"({"turns":1})", decode_status::mismatch, untouched, 7},
      {"an object for the list", R"({"turns":{"a":1},"id":5})", decode_status::mismatch, untouched,
       5},
      {"an array for an integer", R"({"id":[1]})", decode_status::mismatch, untouched, 7},
      {"mismatching duplicate keeps the earlier",
       R"({"turns":[1],"turns":[true]})",
       decode_status::mismatch,
       {1},
       7},
      {"folded key", R"({"TURNS":[9]})", decode_status::ok, {9}, 7},
      // The array is read whole even after a misfit, so its syntax still counts.
      {"syntax error after a misfit", R"({"id":1,"turns":["a" 2]})", decode_status::syntax_error,
       untouched, 7},
      {"syntax error between numbers", R"({"id":1,"turns":[1 2]})", decode_status::syntax_error,
       untouched, 7},
      {"trailing comma", R"({"turns":[1,]})", decode_status::syntax_error, untouched, 7},
      {"cut short", R"({"turns":[1,)", decode_status::syntax_error, untouched, 7},
      {"too deep after a misfit", "{\"turns\":[\"a\"," + std::string(max_depth, '[') + "]}",
       decode_status::syntax_error, untouched, 7},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    with_list s;
    const std::vector<field> f = s.fields();
    const decode_result r = decode_object(c.text, f);
    EXPECT_EQ(r.status, c.want) << r.message;
    EXPECT_EQ(s.turns, c.turns);
    EXPECT_EQ(s.id, c.id);
  }
}

TEST(JsonDecode, NamesTheListFieldInAMismatch) {
  with_list s;
  const std::vector<field> f = s.fields();
  const decode_result r = decode_object(R"({"turns":[1,"x"]})", f);
  // Checks the wording across both halves, the reason and the kind of field, so that a list field
  // is not reported as a plain integer field.
  EXPECT_NE(r.message.find("\"turns\" is an array holding something other than whole numbers, "
                           "which does not fit its integer list field"),
            std::string::npos)
      << r.message;
}

TEST(JsonDecode, ReadsALongStringWhole) {
  const std::string text(10 * 1024 * 1024, 'x');
  sample s;
  // The escape after 10 MiB of plain characters makes the reader append the long run first and
  // then one resolved character, hence the size plus one and the newline at the end.
  ASSERT_TRUE(decode("{\"name\":\"" + text + "\\n\"}", s).ok());
  EXPECT_EQ(s.name.size(), text.size() + 1);
  EXPECT_EQ(s.name.back(), '\n');
}

}  // namespace
}  // namespace json
