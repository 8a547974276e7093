// Resource bounds of the built service against clients that would take them all: a body larger
// than any record, declared or sent in chunks, and more idle connections than the common
// descriptor limit allows. Loopback only; each test bounded to a few seconds.

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

namespace ts = test_support;
using namespace std::chrono_literals;

constexpr std::uint64_t body_limit = std::uint64_t{64} << 20;
constexpr std::string_view get_tasks_request = "GET /getTasks HTTP/1.1\r\nHost: localhost\r\n\r\n";

void make_database(const ts::workdir& dir) {
  dir.sql(
      "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
      "INSERT INTO activities (name, points) VALUES ('Run', 10);");
}

// Whether the service still answers a fresh client.
int fresh_status() {
  ts::connection c(2s);
  if (!c.send(get_tasks_request)) {
    return -1;
  }
  return c.read_reply().status;
}

TEST(BodyLimit, ADeclaredBodyOverTheLimitIsAnsweredAtOnceWithoutBeingRead) {
  ts::workdir dir;
  make_database(dir);
  ts::service svc(dir);
  // The read gives up after a second: a service that waited for the 100 MiB would not answer.
  ts::connection c(1s);
  ASSERT_TRUE(c.send("POST /completeTask HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                     std::to_string(100 << 20) + "\r\n\r\n{\"uid\": 1"));
  const ts::reply r = c.read_reply();
  EXPECT_EQ(r.status, 413) << r.raw;
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_EQ(fresh_status(), 200);
}

TEST(BodyLimit, AChunkedBodyIsAnsweredAsSoonAsItPassesTheLimit) {
  ts::workdir dir;
  make_database(dir);
  ts::service svc(dir);
  ts::connection c(5s);
  ASSERT_TRUE(c.send(
      "POST /completeTask HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // 1 MiB chunks until the reply is there: it must come once the limit is passed, not after the
  // 100 MiB a client could go on sending.
  constexpr std::size_t chunk = 1 << 20;
  std::ostringstream size_line;
  size_line << std::hex << chunk << "\r\n";
  const std::string piece = size_line.str() + std::string(chunk, 'a') + "\r\n";
  std::uint64_t sent = 0;
  for (; sent < (std::uint64_t{100} << 20); sent += chunk) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 || !c.send(piece)) {
      break;  // the reply is there, or the service stopped reading
    }
  }
  const ts::reply r = c.read_reply();
  EXPECT_EQ(r.status, 413) << r.raw;
  EXPECT_EQ(r.header("Connection"), "close");
  // What the socket buffers and the bounded drain after the reply take, beyond the limit.
  EXPECT_LE(sent, body_limit + (24u << 20)) << "sent " << (sent >> 20) << " MiB";
  EXPECT_GT(sent, body_limit - chunk);
  EXPECT_EQ(fresh_status(), 200);
}

// The peak resident memory of process `pid` (VmHWM of /proc/PID/status), in KiB; -1 when unknown.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// A body reaches memory only when the request reaches a handler that reads it; any other is read
// and dropped as it arrives, and the framing stays exact, so the request behind it on the
// connection is answered. The peak memory of the service tells which: a kept 48 MiB body raises
// it by at least that much, a dropped one by what a few socket reads take. The POST route row
// shows that the measure sees a kept body.
TEST(BodyLimit, ABodyNoHandlerReadsIsDroppedAndTheNextRequestAnswered) {
  struct test_case {
    const char* name;
    std::string method;
    std::string target;
    bool chunked;
    int want_status;
    bool kept;
  };
  const std::vector<test_case> cases = {
      {"not found", "POST", "/nothing", false, 404, false},
      {"not found, chunked", "POST", "/nothing", true, 404, false},
      {"trailing-slash redirect", "POST", "/login/", false, 307, false},
      {"GET route", "GET", "/getTasks", false, 200, false},
      {"static mount, chunked", "GET", "/scripts/app.js", true, 200, false},
      {"unknown method", "PUT", "/login", false, 404, false},
      {"POST route", "POST", "/login", false, 400, true},
  };
  constexpr std::size_t body_size = std::size_t{48} << 20;
  constexpr std::size_t piece = std::size_t{1} << 20;
  const std::string bytes(piece, 'a');
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::workdir dir;
    make_database(dir);
    dir.write("scripts/app.js", "export const a = 1;\n");
    ts::service svc(dir);
    ts::connection conn(10s);
    ASSERT_TRUE(
        conn.send("POST /nothing HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_EQ(conn.read_reply().status, 404);  // the service is up and has served a request
    const long before = peak_kib(svc.pid());
    std::string head = c.method + " " + c.target + " HTTP/1.1\r\nHost: localhost\r\n";
    head += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                      : "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
    ASSERT_TRUE(conn.send(head));
    std::ostringstream size_line;
    size_line << std::hex << piece << "\r\n";
    for (std::size_t sent = 0; sent < body_size; sent += piece) {
      ASSERT_TRUE(c.chunked ? conn.send(size_line.str() + bytes + "\r\n") : conn.send(bytes));
    }
    ASSERT_TRUE(
        conn.send(std::string(c.chunked ? "0\r\n\r\n" : "") + std::string(get_tasks_request)));
    const ts::reply first = conn.read_reply();
    EXPECT_EQ(first.status, c.want_status) << first.raw.substr(0, 200);
    const ts::reply second = conn.read_reply();
    EXPECT_EQ(second.status, 200) << second.raw.substr(0, 200);
    EXPECT_NE(second.body.find("\"Run\""), std::string::npos) << second.body;
    const long grown_mib = (peak_kib(svc.pid()) - before) >> 10;
    ASSERT_GE(before, 0);
    if (c.kept) {
      EXPECT_GE(grown_mib, 40);
    } else {
      EXPECT_LT(grown_mib, 8) << "the body was kept";
    }
  }
}

// Bodies that a handler reads share a process-wide budget smaller than these together; one that
// finds no room waits, its socket unread, and goes on when room is given back. None fails for it
// and none waits for ever, even when every body holds part of what it needs.
TEST(BodyLimit, LargeBodiesBeyondTheBudgetTogetherAreAllAnswered) {
  // Not a concurrency test: the threads are clients sending 320 MiB, too much for the
  // ThreadSanitizer run; the budget's own threads are tested in ByteBudgetConcurrency.
  ts::workdir dir;
  make_database(dir);
  ts::service svc(dir);
  constexpr std::size_t senders = 8;
  constexpr std::size_t body_size = std::size_t{40} << 20;  // 320 MiB together
  constexpr std::size_t piece = std::size_t{256} << 10;
  const std::string bytes(piece, 'a');
  std::vector<int> first(senders, -1);
  std::vector<int> second(senders, -1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < senders; ++i) {
    threads.emplace_back([&, i] {
      ts::connection conn(60s);
      if (!conn.send("POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                     std::to_string(body_size) + "\r\n\r\n")) {
        return;
      }
      for (std::size_t sent = 0; sent < body_size; sent += piece) {
        if (!conn.send(bytes)) {
          return;
        }
      }
      if (!conn.send(get_tasks_request)) {
        return;
      }
      first[i] = conn.read_reply().status;
      second[i] = conn.read_reply().status;
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (std::size_t i = 0; i < senders; ++i) {
    EXPECT_EQ(first[i], 400) << "sender " << i;
    EXPECT_EQ(second[i], 200) << "sender " << i;
  }
  EXPECT_EQ(fresh_status(), 200);
}

// Clients that ask for a large list and never read hold the reply budget between them: each asks
// for a different snapshot (a row is added before each), so no two share a body, and together
// they would hold more than the budget. A client that reads still gets its whole reply, byte for
// byte the reply that the same snapshot gets once the stalled clients are gone.
TEST(ReplyBudget, AClientThatReadsGetsItsWholeReplyWhileStalledReadersHoldTheBudget) {
  ts::workdir dir;
  dir.sql(
      "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
      "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO history SELECT 1 + i % 10, 1 + i % 20, '2024-03-01 18:30:00', i % 50 FROM n;");
  ts::service svc(dir);
  const std::string get_history = "GET /getHistory HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const auto add_row = [](int i) {
    const ts::reply r = ts::post("/completeTask", "{\"uid\": " + std::to_string(i) +
                                                      ", \"tid\": 1, \"time\": \"t\", "
                                                      "\"pointsGained\": 1}");
    return r.status;
  };
  constexpr int stalled_count = 24;  // about 14 MB each, 330 MB together
  std::vector<std::unique_ptr<ts::connection>> stalled;
  for (int i = 0; i < stalled_count; ++i) {
    ASSERT_EQ(add_row(i), 200);
    auto c = std::make_unique<ts::connection>(60s);
    const int small = 4096;
    ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(c->send(get_history));
    stalled.push_back(std::move(c));
  }
  std::this_thread::sleep_for(2s);  // long enough for the first ones to count as stalled
  ASSERT_EQ(add_row(stalled_count), 200);
  ts::connection fresh(60s);
  ASSERT_TRUE(fresh.send(get_history));
  const ts::reply got = fresh.read_reply();
  stalled.clear();
  const ts::reply want = ts::get("/getHistory");
  ASSERT_EQ(want.status, 200);
  EXPECT_GT(want.body.size(), std::size_t{10} << 20);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.header("Content-Length"), std::to_string(want.body.size()));
  EXPECT_TRUE(got.body == want.body) << "a reply of " << got.body.size() << " bytes differs";
  EXPECT_EQ(fresh_status(), 200);
}

// The service starts under the common soft limit of 1024 descriptors and raises it itself, so
// more idle kept-alive clients than that do not lock a fresh one out.
TEST(DescriptorLimit, TwoThousandIdleConnectionsUnderASoftLimitOf1024DoNotLockOthersOut) {
  constexpr std::size_t idle_count = 2000;
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  ASSERT_GE(ours.rlim_max, 2 * idle_count + 256)
      << "the hard descriptor limit must let both ends hold the connections";
  ts::workdir dir;
  make_database(dir);
  std::unique_ptr<ts::service> svc;
  {
    // Inherited by the service; this process takes its own limit back right after.
    const rlimit common{1024, ours.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &common), 0);
    svc = std::make_unique<ts::service>(dir);
    ours.rlim_cur = ours.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
  }
  std::vector<std::unique_ptr<ts::connection>> idle;
  for (std::size_t i = 0; i < idle_count; ++i) {
    auto c = std::make_unique<ts::connection>(5s);
    ASSERT_TRUE(c->connected()) << "connection " << i;
    ASSERT_TRUE(c->send(get_tasks_request));
    ASSERT_EQ(c->read_reply().status, 200) << "connection " << i;
    idle.push_back(std::move(c));
  }
  EXPECT_EQ(fresh_status(), 200);
  ASSERT_TRUE(idle.back()->send(get_tasks_request));
  EXPECT_EQ(idle.back()->read_reply().status, 200);
  EXPECT_EQ(svc->err().find("Accept error"), std::string::npos) << svc->err();
}

}  // namespace
