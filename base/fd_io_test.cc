#include "base/fd_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace base {
namespace {

TEST(WriteAll, WritesMoreThanOnePipeBufferWhole) {
  // Not a concurrency test: the reader only drains the pipe, so that writes come up short.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  unique_fd read_end(fds[0]);
  unique_fd write_end(fds[1]);
  const std::string data(1 << 20, 'x');  // far more than a pipe holds, so writes come up short
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(write_all(write_end.get(), data));
  write_end.reset();
  reader.join();
  EXPECT_EQ(got, data);
}

TEST(WriteAll, ReportsADescriptorThatRefuses) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  unique_fd write_end(fds[1]);
  ::close(fds[0]);  // nobody reads: the write fails with EPIPE
  EXPECT_FALSE(write_all(write_end.get(), "lost"));
  EXPECT_FALSE(write_all(-1, "x"));
  EXPECT_TRUE(write_all(-1, ""));  // nothing to write is never a failure
}

TEST(SendAll, GivesFalseForAPeerThatLeftWithoutRaisingSigpipe) {
  std::signal(SIGPIPE, SIG_DFL);  // a stray SIGPIPE would end this test program
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  unique_fd mine(fds[0]);
  ASSERT_TRUE(send_all(mine.get(), "before"));
  ::close(fds[1]);
  EXPECT_FALSE(send_all(mine.get(), "after the peer left"));
}

}  // namespace
}  // namespace base
