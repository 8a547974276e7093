#include "tools/db_file.h"

#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class scratch {
 public:
  scratch() {
    std::string pattern = (fs::temp_directory_path() / "scorekeeper-db-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Inspect, TellsOursFromEverythingElse) {
  scratch dir;
  ASSERT_TRUE(tools::create_database(dir.path() / "ours.db", {}, {}).ok());
  write(dir.path() / "empty.db", "");
  write(dir.path() / "text.db",
        "not a database at all, but long enough to have a header......"
        "...........................................................");
  // A real SQLite header with another program's application id (zero).
  std::string header(100, '\0');
  header.replace(0, 16, std::string("SQLite format 3\0", 16));
  write(dir.path() / "other.db", header);
  fs::create_directory(dir.path() / "folder.db");

  struct test_case {
    const char* name;
    tools::file_kind want;
  };
  const test_case cases[] = {
      {"ours.db", tools::file_kind::ours},       {"empty.db", tools::file_kind::empty},
      {"missing.db", tools::file_kind::missing}, {"text.db", tools::file_kind::foreign},
      {"other.db", tools::file_kind::foreign},   {"folder.db", tools::file_kind::foreign},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::inspect(dir.path() / c.name), c.want);
  }
}

TEST(CreateDatabase, AFailureHalfwayLeavesNoFileBehind) {
  scratch dir;
  const fs::path db = dir.path() / "data.db";
  // The second user's name is taken by the first: the insert fails after the schema exists.
  auto made = tools::create_database(db, tools::demo_activities(),
                                     {{"sam", "member", "pw one"}, {"sam", "admin", "pw two"}});
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.message().find("exists already"), std::string::npos) << made.message();
  EXPECT_TRUE(fs::is_empty(dir.path())) << "left: " << fs::directory_iterator(dir.path())->path();
}

TEST(CreateDatabase, ReplacesAnEmptyFileButNothingElse) {
  scratch dir;
  const fs::path db = dir.path() / "data.db";
  write(db, "");
  ASSERT_TRUE(tools::create_database(db, {}, {}).ok());
  EXPECT_EQ(tools::inspect(db), tools::file_kind::ours);
  EXPECT_FALSE(tools::create_database(db, {}, {}).ok());
}

TEST(CreateDatabase, RefusesALogLeftByAnEarlierDatabase) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(suffix);
    scratch dir;
    const fs::path db = dir.path() / "data.db";
    write(db.string() + suffix, "old pages");
    auto made = tools::create_database(db, {}, {});
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.message().find(std::string("data.db") + suffix), std::string::npos);
    EXPECT_FALSE(fs::exists(db));
  }
}

TEST(CreateDatabase, MakesAMissingFolder) {
  scratch dir;
  const fs::path db = dir.path() / "database" / "data.db";
  ASSERT_TRUE(tools::create_database(db, {}, {}).ok());
  EXPECT_EQ(tools::inspect(db), tools::file_kind::ours);
}

TEST(ParsePoints, AcceptsWholeDecimalNumbersInRange) {
  struct test_case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  const test_case cases[] = {
      {"0", 0},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tools::parse_points(c.text), c.want);
  }
}

TEST(RandomPassword, HasFourGroupsFromTheUnambiguousAlphabet) {
  const std::string a = tools::random_password();
  const std::string b = tools::random_password();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 19u) << a;
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 5 == 4) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_EQ(std::string_view("0Oo1lI-").find(a[i]), std::string_view::npos);
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i])));
    }
  }
}

}  // namespace
