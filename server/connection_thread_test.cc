#include "server/connection_thread.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "server/connection.h"
#include "server/layers/run_mode.h"
#include "test_support/capture.h"

namespace {

using namespace std::chrono_literals;

// The first whole page of the deepest frame the last request on a connection thread reached.
std::atomic<std::uintptr_t> deep_page{0};

server::engine deep_engine() {
  server::layers::set_mode(server::layers::run_mode::release);
  server::engine eng;
  eng.add_route("GET", "/deep", "deep", [](server::request_state& ctx) {
    char scratch[64 * 1024];
    std::memset(scratch, 'x', sizeof scratch);
    asm volatile("" : : "r"(scratch) : "memory");  // the stores must happen
    const long page = ::sysconf(_SC_PAGESIZE);
    deep_page = (reinterpret_cast<std::uintptr_t>(scratch) + page - 1) & ~(page - 1);
    (void)ctx.reply.send("deep");
  });
  eng.add_route("GET", "/hello", "hello",
                [](server::request_state& ctx) { (void)ctx.reply.send("hello"); });
  return eng;
}

bool resident(std::uintptr_t page) {
  unsigned char in_core = 0;
  return ::mincore(reinterpret_cast<void*>(page), 1, &in_core) == 0 && (in_core & 1) != 0;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads one reply whose body is `body` (a short text, so its head and body come together).
std::string read_reply(int fd, std::string_view body) {
  std::string in;
  char buf[4096];
  while (!(in.find("\r\n\r\n") != std::string::npos && in.ends_with(body))) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
  return in;
}

// A connection served on a connection thread, its client end, and the request log kept off the
// test's output.
struct started_connection {
  test_support::captured_fd quiet{STDOUT_FILENO};
  server::engine eng = deep_engine();
  server::connection_threads threads{eng};
  int client = -1;

  started_connection() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    timeval limit{10, 0};  // a connection that stops answering fails the test, not hangs it
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    client = fds[1];
    sockaddr_storage peer{};
    peer.ss_family = AF_UNIX;
    EXPECT_FALSE(threads.start(base::unique_fd(fds[0]), peer).has_value());
  }
  // The thread closes its end as its last use of the engine: wait for that before it goes.
  ~started_connection() {
    ::shutdown(client, SHUT_WR);
    char sink[256];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
    ::close(client);
  }
};

TEST(ConnectionThread, GivesBackTheStackOfADeepRequestWhileItsClientIsQuiet) {
  started_connection c;
  send_text(c.client, "GET /deep HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(read_reply(c.client, "deep").ends_with("\r\n\r\ndeep"));
  const std::uintptr_t page = deep_page;
  ASSERT_NE(page, 0u);
  bool released = false;
  for (int i = 0; i < 500 && !released; ++i) {
    std::this_thread::sleep_for(10ms);
    released = !resident(page);
  }
  EXPECT_TRUE(released) << "the page the request touched stayed resident";
  // What the connection keeps above its wait is intact: it serves the next request as before.
  send_text(c.client, "GET /deep HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(read_reply(c.client, "deep").ends_with("\r\n\r\ndeep"));
  send_text(c.client, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(read_reply(c.client, "hello").ends_with("\r\n\r\nhello"));
}

TEST(ConnectionThread, FinishesAHeadThatPausedLongerThanTheQuietTime) {
  started_connection c;
  send_text(c.client, "GET /hel");
  std::this_thread::sleep_for(server::quiet_after * 2);
  send_text(c.client, "lo HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(server::quiet_after * 2);
  send_text(c.client, "st: x\r\n\r\n");
  const std::string reply = read_reply(c.client, "hello");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nhello")) << reply;
}

}  // namespace
