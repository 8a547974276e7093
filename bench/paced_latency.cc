// The latency of one route at a fixed offered rate, below the service's ceiling: requests go out
// on a schedule, not when the previous reply arrives, and each one's latency counts from when it
// was due to be sent.
//
//   paced_latency PATH RATE [CONNECTIONS [SECONDS]]
//
// CONNECTIONS (default 64) kept-alive connections to 127.0.0.1:8080 each send GET PATH on a
// schedule of their own; together they send RATE requests a second, evenly spaced: request n of
// the run is due at n / RATE seconds after the start, and connection i sends requests i,
// i + CONNECTIONS, i + 2 CONNECTIONS, and so on, so the connections take turns and their sends
// never bunch up. A connection has one request out at a time: when the next one falls due before
// the previous reply has arrived, it goes out as soon as that reply is in, and its latency still
// counts from its due time. A client that waited for each reply before asking again would hide a
// slow reply's cost to every request queued behind it; counting from the due time keeps that
// cost in the figures, as a phone that asks on its own clock would see it.
//
// The first second is a warm-up and is not counted; then SECONDS (default 5) are measured. What
// was due in them and is still unanswered when they end is waited for, at most 2 s more. A thread
// for each CPU the process may run on, up to four, sends and reads its share of the connections
// through an epoll set of its own. Prints one "key=value" line per figure: the offered and
// achieved rates (replies that arrived within the measured seconds, per second), the replies to
// the requests due within them, those not 2xx, the connection errors, the requests never
// answered, and the latency percentiles p50, p90, p99, p99.9 and the maximum in microseconds;
// then what the client itself adds: how late it sent the requests whose connection was free when
// they fell due (its own wake-up delay, part of every latency above), and how many requests had
// to wait for the previous reply on their connection.
//
// Replies are read as far as needed to find their end, by Content-Length; a reply without one
// (other than 204 or 304) or with a transfer coding ends its connection as an error.
//
// Exit status 1 on a connection error, or when the service did not keep up: an achieved rate
// under 95 % of the offered one, or requests still unanswered 2 s after the end; 2 for wrong use.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/unique_fd.h"

namespace {

using base::unique_fd;

constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t warm_up_ns = ns_per_s;
constexpr std::int64_t drain_ns = 2 * ns_per_s;
constexpr std::size_t max_head_bytes = 64 * 1024;

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

// A whole decimal number and nothing else, or -1.
long long parse_count(std::string_view text) {
  long long value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return -1;
  }
  return value;
}

// Finds where one reply ends in the bytes of a connection, one reply at a time: the head up to
// its blank line, then as many bytes as its Content-Length says. The head is kept until it is
// parsed; the body is only counted. Since a connection has one request out at a time, a byte past
// the end of a reply is a fault of the service.
class reply_reader {
 public:
  enum class outcome { partial, complete, malformed };

  outcome feed(std::string_view bytes) {
    if (!in_body_) {
      const std::size_t searched = head_.size() < 3 ? 0 : head_.size() - 3;
      head_.append(bytes);
      const std::size_t end = head_.find("\r\n\r\n", searched);
      if (end == std::string::npos) {
        if (head_.size() > max_head_bytes) {
          return fail("a reply head longer than 64 KiB");
        }
        return outcome::partial;
      }
      if (!parse_head(std::string_view(head_).substr(0, end))) {
        return outcome::malformed;
      }
      bytes = std::string_view(head_).substr(end + 4);
      in_body_ = true;
    }
    if (bytes.size() > body_left_) {
      return fail("bytes past the end of a reply, with no request out");
    }
    body_left_ -= bytes.size();
    if (body_left_ > 0) {
      return outcome::partial;
    }
    head_.clear();
    in_body_ = false;
    return outcome::complete;
  }

  // The status of the reply last completed.
  [[nodiscard]] int status() const { return status_; }
  // Why the last feed was malformed.
  [[nodiscard]] const std::string& problem() const { return problem_; }

 private:
  outcome fail(std::string text) {
    problem_ = std::move(text);
    return outcome::malformed;
  }

  bool parse_head(std::string_view head) {
    std::size_t line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") || status_line[8] != ' ' ||
        parse_count(status_line.substr(9, 3)) < 100 ||
        (status_line.size() > 12 && status_line[12] != ' ')) {
      fail("a status line that is not HTTP/1.x: " + std::string(status_line.substr(0, 80)));
      return false;
    }
    status_ = static_cast<int>(parse_count(status_line.substr(9, 3)));
    if (status_ < 200) {
      fail("an interim reply (" + std::to_string(status_) + ")");
      return false;
    }
    long long length = -1;
    while (line_end != std::string_view::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string_view line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        fail("a header line without a colon");
        return false;
      }
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = base::trim_blanks(line.substr(colon + 1));
      if (base::equal_ignoring_ascii_case(name, "Transfer-Encoding")) {
        fail("a reply sent with Transfer-Encoding: " + std::string(value) +
             " (only replies with a Content-Length are read)");
        return false;
      }
      if (base::equal_ignoring_ascii_case(name, "Content-Length")) {
        const long long given = parse_count(value);
        if (given < 0 || (length >= 0 && given != length)) {
          fail("a Content-Length that is not one number: " + std::string(value));
          return false;
        }
        length = given;
      }
    }
    if (length < 0) {
      if (status_ != 204 && status_ != 304) {
        fail("a " + std::to_string(status_) + " reply without a Content-Length");
        return false;
      }
      length = 0;
    }
    body_left_ = static_cast<std::size_t>(length);
    return true;
  }

  std::string head_;
  bool in_body_ = false;
  std::size_t body_left_ = 0;
  int status_ = 0;
  std::string problem_;
};

// A blocking connect, then non-blocking for the run; an invalid descriptor when refused.
unique_fd connect_loopback() {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return fd;
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return unique_fd();
  }
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0) {
    return unique_fd();
  }
  return fd;
}

// One connection's place in the schedule. `next_seq` is the number of its next request in the
// run; while `in_flight`, `flight_seq` is the one out. `index` is its number among all.
struct connection {
  unique_fd fd;
  std::size_t index = 0;
  long long next_seq = 0;
  bool in_flight = false;
  long long flight_seq = 0;
  std::int64_t last_reply_at = 0;
  reply_reader reader;
};

// What every thread shares, fixed before the first send. Request `seq` of the run is due at
// due(seq); requests [0, first_counted) fall due in the warm-up, [first_counted, end_seq) in the
// measured seconds, [window_start, window_end).
struct schedule {
  std::string request;
  long long rate = 0;
  long long stride = 0;  // the number of connections: a connection's requests are this far apart
  long long first_counted = 0;
  long long end_seq = 0;
  std::int64_t start = 0;
  std::int64_t window_start = 0;
  std::int64_t window_end = 0;
  std::int64_t give_up = 0;

  [[nodiscard]] std::int64_t due(long long seq) const { return start + seq * ns_per_s / rate; }
};

// What one thread saw of its connections.
struct slice_result {
  std::vector<std::int64_t> latencies;  // of the replies to requests due in the measured seconds
  std::vector<std::int64_t> send_lags;  // of those sent with their connection free when due
  long long arrived_in_window = 0;
  long long non_2xx = 0;
  long long errors = 0;
  long long queued_sends = 0;
  std::string first_problem;
  bool broken = false;  // the thread itself failed; its figures are incomplete
};

// The last stretch before a send is spent polling rather than asleep: a thread woken from sleep
// runs some microseconds late (tens on a busy virtual machine), and the delay would land in the
// figures. What is polled for meanwhile is read at once.
constexpr std::int64_t spin_ns = 30'000;

// Runs the schedule for `conns` on one epoll set until every request due in the measured seconds
// is answered, or until `give_up`. Never throws.
void run_slice(const schedule& plan, std::vector<connection>& conns, slice_result& out) noexcept {
  try {
    out.latencies.reserve(
        static_cast<std::size_t>((plan.end_seq - plan.first_counted) / plan.stride) * conns.size());
    out.send_lags.reserve(out.latencies.capacity());
    const auto drop = [&](connection& c, std::string problem) {
      ++out.errors;
      if (out.first_problem.empty()) {
        out.first_problem = "connection " + std::to_string(c.index) + ": " + std::move(problem);
      }
      c.fd.reset();  // closing it takes it out of the epoll set too
    };
    unique_fd poller(::epoll_create1(EPOLL_CLOEXEC));
    if (!poller.valid()) {
      out.first_problem = std::string("epoll_create1: ") + std::strerror(errno);
      out.broken = true;
      return;
    }
    for (std::size_t k = 0; k < conns.size(); ++k) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = k;
      if (::epoll_ctl(poller.get(), EPOLL_CTL_ADD, conns[k].fd.get(), &ev) != 0) {
        out.first_problem = std::string("epoll_ctl: ") + std::strerror(errno);
        out.broken = true;
        return;
      }
    }

    std::vector<char> scratch(256 * 1024);
    std::vector<epoll_event> events(conns.size());
    for (;;) {
      const std::int64_t now = now_ns();
      if (now >= plan.give_up) {
        return;
      }
      std::int64_t wake = plan.give_up;
      bool pending = false;
      for (connection& c : conns) {
        if (!c.fd.valid()) {
          continue;
        }
        if (c.in_flight) {
          pending = true;
          continue;
        }
        if (c.next_seq >= plan.end_seq) {
          continue;
        }
        pending = true;
        const std::int64_t when = plan.due(c.next_seq);
        if (when > now) {
          wake = std::min(wake, when);
          continue;
        }
        const ssize_t sent =
            ::send(c.fd.get(), plan.request.data(), plan.request.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(plan.request.size())) {
          // With nothing else out, the send buffer is empty: anything short of all is a fault.
          drop(c, std::string("send: ") + (sent < 0 ? std::strerror(errno) : "cut short"));
          continue;
        }
        if (c.next_seq >= plan.first_counted) {
          if (c.last_reply_at <= when) {
            out.send_lags.push_back(now - when);
          } else {
            ++out.queued_sends;
          }
        }
        c.in_flight = true;
        c.flight_seq = c.next_seq;
        c.next_seq += plan.stride;
      }
      if (!pending) {
        return;
      }
      // Asleep until shortly before the next send, then polling up to it.
      const std::int64_t wait = std::max<std::int64_t>(0, wake - now_ns() - spin_ns);
      const timespec timeout{static_cast<time_t>(wait / ns_per_s),
                             static_cast<long>(wait % ns_per_s)};
      const int ready = ::epoll_pwait2(poller.get(), events.data(), static_cast<int>(events.size()),
                                       &timeout, nullptr);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        out.first_problem = std::string("epoll_pwait2: ") + std::strerror(errno);
        out.broken = true;
        return;
      }
      for (int e = 0; e < ready; ++e) {
        connection& c = conns[events[static_cast<std::size_t>(e)].data.u64];
        if (!c.fd.valid()) {
          continue;  // dropped earlier in this batch
        }
        // One read a wake-up: the set is level-triggered, so what is left wakes the loop again.
        const ssize_t got = ::recv(c.fd.get(), scratch.data(), scratch.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          continue;
        }
        if (got <= 0) {
          drop(c, got == 0 ? "closed by the service" : std::strerror(errno));
          continue;
        }
        const std::int64_t arrived = now_ns();
        if (!c.in_flight) {
          drop(c, "bytes with no request out");
          continue;
        }
        const reply_reader::outcome result =
            c.reader.feed(std::string_view(scratch.data(), static_cast<std::size_t>(got)));
        if (result == reply_reader::outcome::malformed) {
          drop(c, c.reader.problem());
          continue;
        }
        if (result == reply_reader::outcome::partial) {
          continue;
        }
        c.in_flight = false;
        c.last_reply_at = arrived;
        if (arrived >= plan.window_start && arrived < plan.window_end) {
          ++out.arrived_in_window;
        }
        if (c.flight_seq >= plan.first_counted) {
          out.latencies.push_back(arrived - plan.due(c.flight_seq));
          if (c.reader.status() < 200 || c.reader.status() > 299) {
            ++out.non_2xx;
          }
        }
      }
    }
  } catch (...) {
    out.first_problem = "the thread ran out of memory";
    out.broken = true;
  }
}

// The value at or below which the fraction `p` of the sorted values lie (nearest rank).
double percentile_us(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) {
    return 0;
  }
  auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

// One thread for each CPU the process may run on, up to four: enough for the rates a household
// could send, while a client pinned to one CPU keeps one thread.
std::size_t thread_count(std::size_t connections) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cpus = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::clamp<std::size_t>(std::min(cpus, connections), 1, 4);
}

int usage() {
  std::fprintf(stderr, "usage: paced_latency PATH RATE [CONNECTIONS [SECONDS]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 || std::string_view(argv[1]) == "--help") {
    return usage();
  }
  const std::string path = argv[1];
  const long long rate = parse_count(argv[2]);
  const long long connection_count = argc > 3 ? parse_count(argv[3]) : 64;
  const long long seconds = argc > 4 ? parse_count(argv[4]) : 5;
  if (path.empty() || path.front() != '/' || path.find_first_of(" \r\n") != std::string::npos ||
      rate <= 0 || connection_count <= 0 || connection_count > 60000 || seconds <= 0) {
    return usage();
  }

  // Without this the kernel may wake a thread up to 50 us after a send falls due, and that delay
  // would count in every latency. Threads made after this inherit it.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
      files.rlim_cur < static_cast<rlim_t>(connection_count) + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(connection_count) + 64);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Connection i goes to thread i % threads, so each thread's sends stay evenly spaced too.
  const std::size_t threads = thread_count(static_cast<std::size_t>(connection_count));
  std::vector<std::vector<connection>> slices(threads);
  for (long long i = 0; i < connection_count; ++i) {
    connection c;
    c.fd = connect_loopback();
    if (!c.fd.valid()) {
      std::fprintf(stderr, "paced_latency: connection %lld to 127.0.0.1:8080 failed: %s\n", i,
                   std::strerror(errno));
      return 1;
    }
    c.index = static_cast<std::size_t>(i);
    c.next_seq = i;
    slices[static_cast<std::size_t>(i) % threads].push_back(std::move(c));
  }

  schedule plan;
  plan.request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
  plan.rate = rate;
  plan.stride = connection_count;
  plan.first_counted = rate;
  plan.end_seq = rate * (1 + seconds);
  plan.start = now_ns() + ns_per_s / 50;  // time to start the threads before the first is due
  plan.window_start = plan.start + warm_up_ns;
  plan.window_end = plan.window_start + seconds * ns_per_s;
  plan.give_up = plan.window_end + drain_ns;

  std::vector<slice_result> results(threads);
  {
    std::vector<std::jthread> running;
    for (std::size_t t = 0; t < threads; ++t) {
      running.emplace_back(
          [&plan, &slices, &results, t] { run_slice(plan, slices[t], results[t]); });
    }
  }  // every thread joined here

  slice_result all;
  for (slice_result& r : results) {
    all.latencies.insert(all.latencies.end(), r.latencies.begin(), r.latencies.end());
    all.send_lags.insert(all.send_lags.end(), r.send_lags.begin(), r.send_lags.end());
    all.arrived_in_window += r.arrived_in_window;
    all.non_2xx += r.non_2xx;
    all.errors += r.errors;
    all.queued_sends += r.queued_sends;
    if (r.broken) {
      std::fprintf(stderr, "paced_latency: %s\n", r.first_problem.c_str());
      return 1;
    }
    if (all.first_problem.empty()) {
      all.first_problem = r.first_problem;
    }
  }
  std::sort(all.latencies.begin(), all.latencies.end());
  std::sort(all.send_lags.begin(), all.send_lags.end());
  const long long replies = static_cast<long long>(all.latencies.size());
  const long long unanswered = plan.end_seq - plan.first_counted - replies;
  const double achieved = static_cast<double>(all.arrived_in_window) / static_cast<double>(seconds);

  std::printf("path=%s\nconnections=%lld\nthreads=%zu\nseconds=%lld\n", path.c_str(),
              connection_count, threads, seconds);
  std::printf("offered_rate=%lld\nachieved_rate=%.1f\n", rate, achieved);
  std::printf("replies=%lld\nnon2xx=%lld\nerrors=%lld\nunanswered=%lld\n", replies, all.non_2xx,
              all.errors, unanswered);
  std::printf("p50_us=%.1f\np90_us=%.1f\np99_us=%.1f\np99_9_us=%.1f\nmax_us=%.1f\n",
              percentile_us(all.latencies, 0.50), percentile_us(all.latencies, 0.90),
              percentile_us(all.latencies, 0.99), percentile_us(all.latencies, 0.999),
              percentile_us(all.latencies, 1.0));
  std::printf("send_lag_p50_us=%.1f\nsend_lag_p99_us=%.1f\nsend_lag_max_us=%.1f\n",
              percentile_us(all.send_lags, 0.50), percentile_us(all.send_lags, 0.99),
              percentile_us(all.send_lags, 1.0));
  std::printf("queued_sends=%lld\n", all.queued_sends);

  int status = 0;
  if (all.errors > 0) {
    std::fprintf(stderr, "paced_latency: %lld connection errors; the first: %s\n", all.errors,
                 all.first_problem.c_str());
    status = 1;
  }
  if (achieved < 0.95 * static_cast<double>(rate)) {
    std::fprintf(stderr,
                 "paced_latency: the service did not keep up: %.1f replies/s of %lld offered "
                 "(under 95 %%)\n",
                 achieved, rate);
    status = 1;
  }
  if (unanswered > 0) {
    std::fprintf(stderr,
                 "paced_latency: %lld requests due in the measured %llds were not answered within "
                 "2 s after it\n",
                 unanswered, seconds);
    status = 1;
  }
  return status;
}
