// The database tool's restore, run while the service writes from many connections at once.
//
// What a restore must give, exactly: the file afterwards holds the backup's rows plus the
// completions committed after the restore's own commit, and nothing else. Seen from the clients,
// the restore is one point in the order of the writes: every write acknowledged before it started
// is gone (the backup is older), every write sent after the tool ended is kept, and the writes in
// between are kept or gone as one cut: no kept write was acknowledged before a lost one was sent.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/tool_run.h"
#include "test_support/workdir.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using test_support::run_tool;
using test_support::tool_run;
using test_support::workdir;

constexpr const char* db = "database/data.db";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// One completion sent by a writer: its time text names it.
struct write_record {
  std::string time;
  clock_type::time_point sent;
  clock_type::time_point acknowledged;
  int status = 0;
};

// 64 connections posting completions one after another until stopped; each completion's time
// text ("w12-345") is unique, so the file tells which writes it holds.
class writers {
 public:
  static constexpr int count = 64;
  writers() {
    for (int w = 0; w < count; ++w) {
      threads_.emplace_back([this, w] {
        std::vector<write_record> mine;
        for (int n = 0; !stop_.load(); ++n) {
          write_record r;
          r.time = "w" + std::to_string(w) + "-" + std::to_string(n);
          r.sent = clock_type::now();
          r.status = test_support::post("/completeTask", R"({"uid":1,"tid":1,"time":")" + r.time +
                                                             R"(","pointsGained":10})")
                         .status;
          r.acknowledged = clock_type::now();
          mine.push_back(r);
        }
        std::scoped_lock lock(guard_);
        records_.insert(records_.end(), mine.begin(), mine.end());
      });
    }
  }
  ~writers() { finish(); }
  writers(const writers&) = delete;
  writers& operator=(const writers&) = delete;

  // Stops the writers and gives every write they sent.
  const std::vector<write_record>& finish() {
    stop_ = true;
    for (std::thread& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
    return records_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex guard_;  // guards records_
  std::vector<write_record> records_;
};

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A demo database with completions of its own, a backup of it, and then more completions that
// only the live file has.
void prepare(const workdir& dir) {
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  dir.sql(
      "INSERT INTO history VALUES (1, 1, 'in-backup-1', 10);"
      "INSERT INTO history VALUES (1, 2, 'in-backup-2', 5);");
  ASSERT_EQ(run_tool(dir, {"backup", db, "backups/data-old.db"}).status, 0);
  dir.sql(
      "INSERT INTO history VALUES (1, 3, 'after-backup', 7);"
      "INSERT INTO activities (name, points) VALUES ('Only live', 1);");
}

TEST(RestoreUnderLoad, FileIsTheBackupPlusTheWritesAfterTheRestore) {
  workdir dir;
  prepare(dir);
  const fs::path backup = dir.root() / "backups" / "data-old.db";
  const std::string backup_rows = test_support::query_sql(
      backup, "SELECT uid, taskid, time, pointsGained FROM history ORDER BY rowid");
  const std::string backup_activities =
      test_support::query_sql(backup, "SELECT * FROM activities ORDER BY tid");
  const std::string backup_users =
      test_support::query_sql(backup, "SELECT * FROM users ORDER BY uid");
  const ino_t inode = inode_of(dir.db_path());

  test_support::service svc(dir);
  writers load;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto restore_started = clock_type::now();
  const tool_run r = run_tool(dir, {"restore", db, "backups/data-old.db"});
  const auto restore_ended = clock_type::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<write_record>& sent = load.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(::kill(svc.pid(), 0), 0) << "the service ended: " << svc.err();

  EXPECT_EQ(test_support::query_sql(dir.db_path(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(inode_of(dir.db_path()), inode);
  EXPECT_EQ(mode_of(dir.db_path()), 0600u);
  // Everything but the writers' completions is the backup's, row for row.
  EXPECT_EQ(test_support::query_sql(dir.db_path(), "SELECT * FROM activities ORDER BY tid"),
            backup_activities);
  EXPECT_EQ(test_support::query_sql(dir.db_path(), "SELECT * FROM users ORDER BY uid"),
            backup_users);
  EXPECT_EQ(test_support::query_sql(dir.db_path(),
                                    "SELECT uid, taskid, time, pointsGained FROM history "
                                    "WHERE time NOT LIKE 'w%' ORDER BY rowid"),
            backup_rows);

  std::map<std::string, int> in_file;  // time -> how many rows
  for (const std::string& t : lines_of(test_support::query_sql(
           dir.db_path(), "SELECT time FROM history WHERE time LIKE 'w%'"))) {
    ++in_file[t];
  }
  std::size_t acknowledged = 0, before = 0, during = 0, after = 0, kept = 0, kept_during = 0;
  std::size_t lost_after = 0, kept_before = 0, kept_unacknowledged = 0;
  std::vector<const write_record*> kept_writes, lost_writes;
  for (const write_record& w : sent) {
    const bool is_kept = in_file.count(w.time) != 0;
    if (w.status != 200) {
      kept_unacknowledged += is_kept ? 1 : 0;
      continue;
    }
    ++acknowledged;
    (is_kept ? kept_writes : lost_writes).push_back(&w);
    kept += is_kept ? 1 : 0;
    if (w.acknowledged < restore_started) {
      ++before;
      kept_before += is_kept ? 1 : 0;
    } else if (w.sent > restore_ended) {
      ++after;
      lost_after += is_kept ? 0 : 1;
    } else {
      ++during;
      kept_during += is_kept ? 1 : 0;
    }
  }
  for (const auto& [time, rows] : in_file) {
    EXPECT_EQ(rows, 1) << time;
  }
  EXPECT_EQ(acknowledged, sent.size()) << "writes refused while the restore ran";
  EXPECT_EQ(kept_unacknowledged, 0u);
  EXPECT_EQ(in_file.size(), kept) << "rows that no writer sent";
  EXPECT_EQ(kept_before, 0u) << "of " << before << " writes acknowledged before the restore";
  EXPECT_EQ(lost_after, 0u) << "of " << after << " writes sent after the restore ended";
  // One cut: the earliest acknowledgement of a kept write comes after the latest sending of a
  // lost one.
  clock_type::time_point first_kept_ack = clock_type::time_point::max();
  for (const write_record* w : kept_writes) {
    first_kept_ack = std::min(first_kept_ack, w->acknowledged);
  }
  std::size_t out_of_order = 0;
  for (const write_record* w : lost_writes) {
    out_of_order += w->sent > first_kept_ack ? 1 : 0;
  }
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_GT(before, 100u);
  EXPECT_GT(after, 100u);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(restore_ended - restore_started);
  std::cout << "restore under " << writers::count << " writers: " << took.count() << " ms; "
            << acknowledged << " completions acknowledged (" << before << " before the restore, "
            << during << " during it, " << kept_during << " of them kept, " << after
            << " after it), " << kept << " in the file\n";
}

// A refused restore writes nothing: under load, every acknowledged write stays.
TEST(RestoreUnderLoad, RefusedForACorruptBackupLosesNothing) {
  workdir dir;
  prepare(dir);
  const fs::path backup = dir.root() / "backups" / "data-old.db";
  {
    std::string bytes = test_support::read_file(backup);
    ASSERT_GE(bytes.size(), 3u * 4096);
    for (std::size_t i = 4096 + 8; i < 2 * 4096; ++i) {
      bytes[i] = static_cast<char>(0xA5);
    }
    std::ofstream(backup, std::ios::binary | std::ios::trunc) << bytes;
  }
  test_support::service svc(dir);
  writers load;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const tool_run r = run_tool(dir, {"restore", db, "backups/data-old.db"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<write_record>& sent = load.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fails its check, so nothing was restored"), std::string::npos) << r.err;

  EXPECT_EQ(test_support::query_sql(dir.db_path(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(test_support::query_sql(dir.db_path(),
                                    "SELECT time FROM history WHERE time NOT LIKE 'w%' "
                                    "ORDER BY rowid"),
            "in-backup-1\nin-backup-2\nafter-backup\n");
  std::set<std::string> in_file;
  for (const std::string& t : lines_of(test_support::query_sql(
           dir.db_path(), "SELECT time FROM history WHERE time LIKE 'w%'"))) {
    in_file.insert(t);
  }
  std::size_t acknowledged = 0, missing = 0;
  for (const write_record& w : sent) {
    if (w.status == 200) {
      ++acknowledged;
      missing += in_file.count(w.time) == 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(acknowledged, sent.size());
  EXPECT_EQ(missing, 0u) << "of " << acknowledged;
  EXPECT_EQ(in_file.size(), acknowledged);
}

// The commands as typed: what each prints, its exit status, and what is in the folder after.
TEST(BackupKeep, KeepsTheNewestDatedCopiesAndSaysWhatItRemoved) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  // Dated copies from earlier nights, and a copy made by hand, which is never removed.
  for (const char* name : {"data-20200101T033000Z.db", "data-20200102T033000Z.db", "mine.db"}) {
    dir.write(std::string("backups/") + name, "x");
  }
  const tool_run r = run_tool(dir, {"backup", db, "backups", "--keep", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.root() / "backups")) {
    names.insert(e.path().filename().string());
  }
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.count("data-20200102T033000Z.db"), 1u);
  EXPECT_EQ(names.count("mine.db"), 1u);
  std::string made;
  for (const std::string& n : names) {
    if (n != "data-20200102T033000Z.db" && n != "mine.db") {
      made = n;
    }
  }
  EXPECT_EQ(made.rfind("data-20", 0), 0u) << made;
  EXPECT_EQ(mode_of(dir.root() / "backups" / made), 0600u);
  // Checked by the tool, which leaves no log file beside the copy.
  EXPECT_EQ(run_tool(dir, {"check", "backups/" + made}).status, 0);
  EXPECT_EQ(r.out, "Backed up database/data.db to backups/" + made +
                       "\nRemoved the old backup backups/data-20200101T033000Z.db\n");

  // --quiet: the same work, nothing printed.
  // Made again within the same second, the copy would have the same name, which a backup never
  // replaces: the first copy becomes one of an earlier night.
  fs::rename(dir.root() / "backups" / made, dir.root() / "backups" / "data-20200103T033000Z.db");
  dir.write("backups/data-20200101T033000Z.db", "x");
  const tool_run quiet = run_tool(dir, {"backup", db, "backups", "--quiet", "--keep", "1"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_FALSE(fs::exists(dir.root() / "backups" / "data-20200101T033000Z.db"));
  EXPECT_FALSE(fs::exists(dir.root() / "backups" / "data-20200102T033000Z.db"));
  EXPECT_FALSE(fs::exists(dir.root() / "backups" / "data-20200103T033000Z.db"));
  EXPECT_TRUE(fs::exists(dir.root() / "backups" / made));
  EXPECT_TRUE(fs::exists(dir.root() / "backups" / "mine.db"));
}

TEST(ToolCommands, WrongOptionsAndRefusalsSayWhyAndChangeNothing) {
  struct test_case {
    std::vector<std::string> args;
    int status;
    const char* message;  // the start of standard error
  };
  const test_case cases[] = {
      {{"backup", db, "backups", "--keep", "0"},
       2,
       "scorekeeper-db: --keep takes a number of copies from 1 up, not \"0\""},
      {{"backup", db, "backups", "--keep", "many"},
       2,
       "scorekeeper-db: --keep takes a number of copies from 1 up, not \"many\""},
      {{"backup", db, "backups", "--keep"}, 2, "scorekeeper-db: --keep needs a value"},
      {{"backup", db, "backups", "--silent"},
       2,
       "scorekeeper-db: backup has no option \"--silent\""},
      {{"restore", db, "backups/none.db"},
       1,
       "scorekeeper-db: \"backups/none.db\" fails its check, so nothing was restored: "
       "\"backups/none.db\" does not exist"},
      {{"restore", db, db}, 1, "scorekeeper-db: \"database/data.db\" is the database itself"},
      {{"checkpoint", "database/none.db"},
       1,
       "scorekeeper-db: \"database/none.db\" does not exist"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.message);
    workdir dir;
    ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
    const std::string before = test_support::read_file(dir.db_path());
    const tool_run r = run_tool(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test_support::read_file(dir.db_path()), before);
    EXPECT_FALSE(fs::exists(dir.root() / "backups"));
  }
}

TEST(ToolCommands, CheckpointSaysEveryCommitIsInTheFile) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  const tool_run r = run_tool(dir, {"checkpoint", db});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("database/data.db: every commit is in the file (", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(dir.root() / "database" / "data.db-wal"));
}

}  // namespace
