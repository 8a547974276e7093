// Resource bounds of the built service against clients that would take them all: a body larger
// than any record, declared or sent in chunks, and more idle connections than the common
// descriptor limit allows. Loopback only; each test bounded to a few seconds.

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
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
