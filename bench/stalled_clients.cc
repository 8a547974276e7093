// Clients that never read, and clients that send large bodies slowly, against the service on
// 127.0.0.1:8080, and what they cost it: the service's resident memory (VmRSS now, VmHWM its
// peak), and whether a fresh client is still served at once meanwhile.
//
//   stalled_clients PID [READERS [SENDERS [TARGET [BODY_PATH]]]]
//
// PID is the service's process. READERS (default 200) connections each ask for TARGET (default
// /getHistory) and never read a byte of the reply (a small receive buffer, so little sits in the
// kernel). SENDERS (default 20) connections each send POST BODY_PATH (default /nothing) with a body
// of 63 MiB announced by Content-Length, in 64 KiB pieces, as fast as the service takes them. After
// 10 s of that, a fresh client asks for /getTasks and a fresh reader reads the whole of TARGET.
// Prints one "key=value" line per figure. Exit status 1 when a connection could not be opened, or
// the fresh reader did not get a whole reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace {

using base::unique_fd;
using clock_type = std::chrono::steady_clock;

unique_fd connect_loopback(int receive_buffer = 0) {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return fd;
  }
  if (receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return unique_fd();
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The value of `key` ("VmRSS:") in /proc/PID/status, in KiB.
long status_kib(long pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) {
      return std::atol(line.c_str() + key.size());
    }
  }
  return -1;
}

// Reads one whole reply to a GET: the head, then Content-Length bytes. The body's length, or -1.
long read_reply(int fd, std::string& head_out) {
  std::string got;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  long length = -1;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_out = got.substr(0, head_end);
        const auto at = head_out.find("Content-Length: ");
        if (at == std::string::npos) {
          return -1;
        }
        length = std::atol(head_out.c_str() + at + 16);
      }
    }
    if (head_end != std::string::npos &&
        static_cast<long>(got.size() - head_end - 4) >= length) {
      return static_cast<long>(got.size() - head_end - 4);
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      return head_end == std::string::npos ? -1 : static_cast<long>(got.size() - head_end - 4);
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: stalled_clients PID [READERS [SENDERS [TARGET [BODY_PATH]]]]\n");
    return 2;
  }
  const long pid = std::atol(argv[1]);
  const int readers = argc > 2 ? std::atoi(argv[2]) : 200;
  const int senders = argc > 3 ? std::atoi(argv[3]) : 20;
  const std::string target = argc > 4 ? argv[4] : "/getHistory";
  const std::string body_path = argc > 5 ? argv[5] : "/nothing";
  constexpr std::size_t body_bytes = std::size_t{63} << 20;

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  const std::string get = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<unique_fd> stalled;
  for (int i = 0; i < readers; ++i) {
    unique_fd fd = connect_loopback(4096);
    if (fd.get() < 0 || !send_all(fd.get(), get)) {
      std::fprintf(stderr, "stalled_clients: reader %d could not connect or ask\n", i);
      return 1;
    }
    stalled.push_back(std::move(fd));
  }

  std::atomic<bool> stop{false};
  std::atomic<long> sent_total{0};
  std::vector<std::thread> sending;
  for (int i = 0; i < senders; ++i) {
    sending.emplace_back([&] {
      unique_fd fd = connect_loopback();
      if (fd.get() < 0) {
        return;
      }
      const std::string head = "POST " + body_path +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(body_bytes) + "\r\n\r\n";
      if (!send_all(fd.get(), head)) {
        return;
      }
      const std::string piece(64 * 1024, 'x');
      std::size_t left = body_bytes;
      while (left > 0 && !stop) {
        const std::size_t n = std::min(left, piece.size());
        if (!send_all(fd.get(), std::string_view(piece).substr(0, n))) {
          return;
        }
        left -= n;
        sent_total += static_cast<long>(n);
      }
      // Stays open without reading, until the end.
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }

  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("stalled_readers=%d slow_senders=%d\n", readers, senders);
  std::printf("body_bytes_sent_after_10s_mib=%ld\n", sent_total.load() >> 20);
  std::printf("rss_mib=%ld\n", status_kib(pid, "VmRSS:") / 1024);
  std::printf("peak_rss_mib=%ld\n", status_kib(pid, "VmHWM:") / 1024);

  int status = 0;
  {
    const auto start = clock_type::now();
    unique_fd fd = connect_loopback();
    std::string head;
    const long got = fd.get() < 0 || !send_all(fd.get(), "GET /getTasks HTTP/1.1\r\nHost: x\r\n\r\n")
                         ? -1
                         : read_reply(fd.get(), head);
    const auto ms =
        std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    std::printf("fresh_small_client_ms=%.1f fresh_small_client_status=%s\n", ms,
                head.substr(0, head.find("\r\n")).c_str());
    if (got < 0) {
      status = 1;
    }
  }
  {
    const auto start = clock_type::now();
    unique_fd fd = connect_loopback();
    std::string head;
    const long got = fd.get() < 0 || !send_all(fd.get(), get) ? -1 : read_reply(fd.get(), head);
    const auto ms =
        std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    const auto at = head.find("Content-Length: ");
    const long want = at == std::string::npos ? -2 : std::atol(head.c_str() + at + 16);
    std::printf("fresh_reader_ms=%.1f fresh_reader_bytes=%ld of %ld\n", ms, got, want);
    if (got != want) {
      status = 1;
    }
  }
  std::printf("rss_mib_end=%ld\n", status_kib(pid, "VmRSS:") / 1024);
  std::printf("peak_rss_mib_end=%ld\n", status_kib(pid, "VmHWM:") / 1024);
  stop = true;
  for (auto& t : sending) {
    t.join();
  }
  return status;
}
