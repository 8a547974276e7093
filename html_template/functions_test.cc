/*
 * Calls the built-in functions directly, without a template around them, and checks result or
 * error as one string. The first test is a table of calls, the second checks which names are
 * recognised.
 */
#include "html_template/functions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace html_template {
namespace {

// Puts the kind before the text so that a result of the right text but the wrong kind fails: the
// integer 2 reads "int 2", the string "2" would read "string 2".
std::string call(std::string_view name, std::vector<value> args) {
  call_result r = call_function(name, args);
  if (r.error) {
    return "error: " + *r.error;
  }
  return std::string(r.result.kind_name()) + " " + r.result.text();
}

TEST(Functions, ComputeTheirResults) {
  // A default-constructed value is no value, which counts as false in the rows below.
  const value none;
  const value one = value::of_int(1);
  const value two = value::of_int(2);
  const value half = value::of_real(0.5);
  const value abc = value::of_string("abc");
  const value empty = value::of_string("");
  struct test_case {
    const char* name;
    std::string_view fn;
    std::vector<value> args;
    std::string_view want;
  };
  // Rows that expect "string " with nothing after it got the empty string back, which shows that
  // and and or return the deciding argument itself. In the row with 2, 1, 2 the first comparison
  // fails and the second matches, so eq must go on past a mismatch. The last rows cover wrong
  // kinds and wrong argument counts.
  const test_case cases[] = {
      {"not of no value", "not", {none}, "bool true"},
      {"not of a string", "not", {abc}, "bool false"},
      {"and gives the first false", "and", {one, empty, two}, "string "},
      {"and gives the last when all are true", "and", {one, abc}, "string abc"},
      {"or gives the first true", "or", {none, empty, two}, "int 2"},
      {"or gives the last when all are false", "or", {none, empty}, "string "},
      {"eq of no values", "eq", {none, none}, "bool true"},
      {"eq with any of several", "eq", {two, one, two}, "bool true"},
      {"eq of int and float", "eq", {value::of_real(1.0), one}, "bool true"},
      {"eq of no value and a string", "eq", {none, abc}, "bool false"},
      {"ne", "ne", {one, two}, "bool true"},
      {"lt of numbers", "lt", {half, one}, "bool true"},
      {"ge of strings", "ge", {abc, value::of_string("abd")}, "bool false"},
      {"le of equal ints", "le", {two, two}, "bool true"},
      {"len of a string", "len", {abc}, "int 3"},
      {"len of no value", "len", {none}, "int 0"},
      {"print puts a blank between non-strings", "print", {one, two, abc, one}, "string 1 2abc1"},
      {"eq of unlike kinds", "eq", {one, abc}, "error: incompatible types for comparison"},
      {"lt of bools",
       "lt",
       {value::of_bool(true), value::of_bool(false)},
       "error: invalid type for comparison"},
      {"len of an int", "len", {one}, "error: len of type int"},
      {"not with two", "not", {one, two}, "error: wrong number of args for not: want 1 got 2"},
      {"and with none", "and", {}, "error: wrong number of args for and: want at least 1 got 0"},
      {"eq with one", "eq", {one}, "error: missing argument for comparison"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.fn, c.args), c.want);
  }
}

// The names must match exactly: "Print" differs only in case, "printf" only by an added letter,
// and the empty name must not match either.
TEST(Functions, KnowsOnlyItsOwnNames) {
  for (std::string_view name :
       {"not", "and", "or", "eq", "ne", "lt", "le", "gt", "ge", "len", "print"}) {
    EXPECT_TRUE(is_function(name)) << name;
  }
  for (std::string_view name : {"html", "js", "printf", "index", "", "Print"}) {
    EXPECT_FALSE(is_function(name)) << name;
  }
}

}  // namespace
}  // namespace html_template
