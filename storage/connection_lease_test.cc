/*
 * Runs real connections to scratch databases through leases whose home merely collects what comes
 * back, so that the order, ids and flags of returned connections can be read afterwards. The tests
 * cover the single give-back, the rule for serving again and the check for a moved file. In each
 * test the home is declared before the leases, because a lease that still holds a connection calls
 * into it from its destructor.
 */
#include "storage/connection_lease.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::lay_out;
using test_support::scratch_dir;

// A home that keeps every connection given back to it, in order, as a pool keeps idle ones.
class keeping_home final : public connection_home {
 public:
  void give_back(pooled_connection conn) noexcept override { back.push_back(std::move(conn)); }
  std::vector<pooled_connection> back;
};

// A connection to `path` numbered `id`, opened as the pool opens one.
pooled_connection connection_to(const std::string& path, std::uint64_t id) {
  pooled_connection conn;
  // The connection's busy handler uses this object by address; on the heap it stays put while the
  // struct is moved into a lease and back.
  conn.wait = std::make_unique<lock_wait>();
  auto opened = open_connection(path, conn.wait.get());
  EXPECT_TRUE(opened) << opened.error().message;
  // EXPECT_TRUE does not stop the test, so a failed open goes on as a connection with a null
  // handle.
  if (opened) {
    conn.handle = std::move(*opened);
  }
  conn.id = id;
  return conn;
}

std::vector<std::uint64_t> ids_of(const keeping_home& home) {
  std::vector<std::uint64_t> ids;
  for (const pooled_connection& conn : home.back) {
    ids.push_back(conn.id);
  }
  return ids;
}

TEST(ConnectionLease, GivesItsConnectionBackExactlyOnceHoweverItEnds) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  keeping_home home;
  {
    connection_lease released(home, connection_to(path, 1));
    released.release();
    // The first call cleared the home, so this one returns early and id 1 is listed once.
    released.release();
    EXPECT_FALSE(released.held());
    EXPECT_EQ(released.handle(), nullptr);
    EXPECT_EQ(ids_of(home), std::vector<std::uint64_t>{1});

    connection_lease destroyed(home, connection_to(path, 2));
    connection_lease moved_to(std::move(destroyed));  // the moved-from one gives nothing back
    EXPECT_TRUE(moved_to.held());
    EXPECT_EQ(moved_to.id(), 2u);

    connection_lease assigned_over(home, connection_to(path, 3));
    // Connection 3 goes back before 4 moves in. The temporary is left without a home and its
    // destructor adds nothing, so the list reads 1, 3.
    assigned_over = connection_lease(home, connection_to(path, 4));
    EXPECT_EQ(ids_of(home), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(assigned_over.id(), 4u);
  }  // `assigned_over`, then `moved_to`, end here
  EXPECT_EQ(ids_of(home), (std::vector<std::uint64_t>{1, 3, 4, 2}));
  for (const pooled_connection& conn : home.back) {
    EXPECT_NE(conn.handle, nullptr) << conn.id;  // handed back open, for the home to keep
  }
}

TEST(ConnectionLease, ServesAgainUnlessDiscardedReadOnlyOrFailedAsReadOnly) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  keeping_home home;
  struct test_case {
    const char* name;
    // Changes the connection before the lease takes it, for states that are set at opening;
    // on_lease acts through the lease instead.
    void (*before)(pooled_connection& conn);
    void (*on_lease)(connection_lease& lease);
    bool serves_again;
  };
  const test_case cases[] = {
      {"untouched", [](pooled_connection&) {}, [](connection_lease&) {}, true},
      {"discarded", [](pooled_connection&) {}, [](connection_lease& l) { l.discard(); }, false},
      {"opened read-only", [](pooled_connection& c) { c.read_only = true; },
       [](connection_lease&) {}, false},
      {"a read-only failure", [](pooled_connection&) {},
       [](connection_lease& l) {
         l.note_failure(db_error{SQLITE_READONLY, "readonly"});
       },
       false},
      {"a lock failure", [](pooled_connection&) {},
       [](connection_lease& l) {
         // Only SQLITE_READONLY sets the discard flag; a busy file may be free at the next
         // statement, so the connection stays usable.
         l.note_failure(db_error{SQLITE_BUSY, "database is locked"});
       },
       true},
      {"a constraint failure", [](pooled_connection&) {},
       [](connection_lease& l) {
         l.note_failure(db_error{SQLITE_CONSTRAINT, "UNIQUE"});
       },
       true},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The home is shared by the cases; emptying it makes back[0] the connection of this case.
    home.back.clear();
    pooled_connection conn = connection_to(path, 1);
    c.before(conn);
    connection_lease lease(home, std::move(conn));
    c.on_lease(lease);
    EXPECT_EQ(lease.can_serve_again(), c.serves_again);
    // Ended by hand, since the destructor would run only after the checks below.
    lease.release();
    ASSERT_EQ(home.back.size(), 1u);
    EXPECT_EQ(home.back[0].reusable(), c.serves_again);  // what decides whether it is kept
  }
  const connection_lease empty;
  EXPECT_FALSE(empty.can_serve_again());
}

TEST(ConnectionLease, ReadiesAConnectionUnlessItsFileMovedAndThenGivesItBackToBeClosed) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "CREATE TABLE t (v INTEGER)");
  keeping_home home;
  // Kept in a variable because the same time point is compared for equality once the connection is
  // back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);

  connection_lease lease(home, connection_to(path, 1));
  ASSERT_TRUE(lease.ready_unless_moved(deadline));
  EXPECT_TRUE(lease.held());
  lease.release();
  ASSERT_EQ(home.back.size(), 1u);
  EXPECT_EQ(home.back[0].wait->deadline, deadline);  // its lock waits end there
  EXPECT_TRUE(home.back[0].reusable());

  connection_lease stale(home, connection_to(path, 2));
  // The path now names nothing, while the open connection still has the renamed file.
  std::filesystem::rename(path, dir.file("old.db"));
  EXPECT_FALSE(stale.ready_unless_moved(deadline));
  EXPECT_FALSE(stale.held());
  // The failed call released the lease itself, so the second connection is already back.
  ASSERT_EQ(home.back.size(), 2u);
  EXPECT_EQ(home.back[1].id, 2u);
  EXPECT_FALSE(home.back[1].reusable());  // to be closed, never kept idle

  connection_lease empty;
  // An empty lease has neither a handle nor a lock_wait; the held() test returns before either is
  // used, and the home still has two.
  EXPECT_FALSE(empty.ready_unless_moved(deadline));
  EXPECT_EQ(home.back.size(), 2u);
}

}  // namespace
}  // namespace storage
