/*
 * Runs a table of spellings through parse_setting and compares the whole optional, so that off
 * (false) and refused (nothing) stay distinct.
 */
#include "household/setting.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace household {
namespace {

TEST(HouseholdSetting, IsOnOnlyForOnAndRefusesEveryOtherWord) {
  struct test_case {
    std::string_view value;
    std::optional<bool> want;
  };
  // Upper case, a blank on either side or a missing letter turns a near match into a refusal.
  const test_case cases[] = {
      {"", false},           {"off", false},        {"on", true},         {"ON", std::nullopt},
      {"On", std::nullopt},  {"yes", std::nullopt}, {"1", std::nullopt},  {"true", std::nullopt},
      {" on", std::nullopt}, {"on ", std::nullopt}, {"of", std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_setting(c.value), c.want);
  }
}

}  // namespace
}  // namespace household
