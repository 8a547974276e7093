// Holds many kept-alive connections to 127.0.0.1:8080 open, each after one request answered, and
// then measures what that costs the service and whether a fresh client is still served at once.
//
//   idle_connections PID [COUNT [TARGET]]
//
// PID is the service's process (its RSS and thread count are read from /proc); COUNT defaults to
// 2000 and TARGET to /getTasks. Prints one "key=value" line per figure: the RSS before and while
// the connections wait, the RSS per connection, and where the RSS lies while they wait (from
// /proc/PID/smaps: thread stacks, the allocator's heaps, mapped files, other anonymous memory).
// Exit status 1 when a connection could not be opened or answered, or the fresh client was not
// served within 1 s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace {

using base::unique_fd;

unique_fd connect_loopback() {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return fd;
  }
  timeval timeout{5, 0};  // a service that stops answering must not hang the run
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return unique_fd();
  }
  return fd;
}

// Sends one GET and reads its whole reply (head, then Content-Length bytes); gives the status,
// or 0 when the exchange failed.
int exchange(int fd, std::string_view target) {
  std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  std::string in;
  char buf[16384];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      return 0;
    }
    in.append(buf, static_cast<std::size_t>(n));
    head_end = in.find("\r\n\r\n");
  }
  std::size_t length = 0;
  std::size_t at = in.find("\r\nContent-Length: ");
  if (at != std::string::npos && at < head_end) {
    length = std::strtoull(in.c_str() + at + 18, nullptr, 10);
  }
  while (in.size() < head_end + 4 + length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      return 0;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
  if (in.compare(0, 9, "HTTP/1.1 ") != 0) {
    return 0;
  }
  return std::atoi(in.c_str() + 9);
}

// A field of /proc/PID/status ("VmRSS", "Threads"), as its number; -1 when absent.
long proc_status(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Resident memory by what holds it, in KiB, from /proc/PID/smaps. A thread stack is a writable
// anonymous mapping right above its one-page guard (glibc's layout); an allocator heap is the
// main heap or a writable anonymous mapping right below the inaccessible rest of its reservation.
struct resident_parts {
  long stacks = 0;
  long stack_count = 0;
  long heaps = 0;
  long files = 0;
  long other = 0;
};

resident_parts resident_by_part(pid_t pid) {
  struct mapping {
    unsigned long start, end;
    std::string perms, name;
    long rss = 0;
  };
  std::vector<mapping> maps;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    char perms[8] = "";
    char name[4096] = "";
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %4095[^\n]", &start, &end, perms,
                    name) >= 3) {
      std::string n = name;
      n.erase(0, n.find_first_not_of(' '));
      maps.push_back({start, end, perms, n});
    } else if (!maps.empty() && line.compare(0, 4, "Rss:") == 0) {
      maps.back().rss = std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  resident_parts parts;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const mapping& m = maps[i];
    const bool anonymous_rw = m.name.empty() && m.perms.compare(0, 2, "rw") == 0;
    const bool above_guard =
        i > 0 && maps[i - 1].end == m.start && maps[i - 1].perms[0] == '-' &&
        maps[i - 1].name.empty() &&
        maps[i - 1].end - maps[i - 1].start == static_cast<unsigned long>(page);
    const bool below_reserve = i + 1 < maps.size() && maps[i + 1].start == m.end &&
                               maps[i + 1].perms[0] == '-' && maps[i + 1].name.empty();
    if (anonymous_rw && above_guard) {
      parts.stacks += m.rss;
      ++parts.stack_count;
    } else if (m.name == "[heap]" || (anonymous_rw && below_reserve)) {
      parts.heaps += m.rss;
    } else if (!m.name.empty() && m.name.front() == '/') {
      parts.files += m.rss;
    } else {
      parts.other += m.rss;
    }
  }
  return parts;
}

void raise_descriptor_limit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted + 64) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted + 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: idle_connections PID [COUNT [TARGET]]\n");
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
  const std::size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
  const std::string target = argc > 3 ? argv[3] : "/getTasks";
  raise_descriptor_limit(count);

  const long rss_before = proc_status(pid, "VmRSS");
  std::printf("rss_before_kib=%ld\nthreads_before=%ld\n", rss_before, proc_status(pid, "Threads"));

  std::vector<unique_fd> idle;
  idle.reserve(count);
  std::size_t failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    unique_fd fd = connect_loopback();
    if (fd.get() < 0 || exchange(fd.get(), target) != 200) {
      ++failed;
      continue;
    }
    idle.push_back(std::move(fd));
  }
  // Give the connection threads time to settle into their blocking reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("idle_connections=%zu\nfailed_connections=%zu\n", idle.size(), failed);
  const long rss_idle = proc_status(pid, "VmRSS");
  std::printf("rss_idle_kib=%ld\nthreads_idle=%ld\n", rss_idle, proc_status(pid, "Threads"));
  if (!idle.empty()) {
    std::printf("rss_per_connection_kib=%.1f\n",
                static_cast<double>(rss_idle - rss_before) / static_cast<double>(idle.size()));
  }
  const resident_parts parts = resident_by_part(pid);
  std::printf("rss_stacks_kib=%ld\nstacks=%ld\n", parts.stacks, parts.stack_count);
  if (parts.stack_count > 0) {
    std::printf("rss_per_stack_kib=%.1f\n",
                static_cast<double>(parts.stacks) / static_cast<double>(parts.stack_count));
  }
  std::printf("rss_heaps_kib=%ld\nrss_files_kib=%ld\nrss_other_kib=%ld\n", parts.heaps, parts.files,
              parts.other);

  auto start = std::chrono::steady_clock::now();
  unique_fd fresh = connect_loopback();
  int status = fresh.get() >= 0 ? exchange(fresh.get(), target) : 0;
  double fresh_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("fresh_status=%d\nfresh_ms=%.3f\n", status, fresh_ms);

  // A kept-alive connection that sat idle still serves its next request.
  int reuse_status = idle.empty() ? 0 : exchange(idle.front().get(), target);
  std::printf("reused_idle_status=%d\n", reuse_status);

  bool ok = failed == 0 && status == 200 && fresh_ms < 1000 && reuse_status == 200;
  return ok ? 0 : 1;
}
