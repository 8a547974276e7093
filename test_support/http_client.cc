/*
 * Sends HTTP requests as raw bytes to the service on loopback port 8080 and parses what comes
 * back. The free functions build a request with build() and hand it to exchange(), which opens a
 * connection, sends, reads one reply and closes. Incoming bytes go through fill() into buffer_,
 * and read_reply() cuts one reply off its front, so bytes of a following reply stay there for the
 * next call on the same connection. A failed connect leaves fd_ at -1, which callers test with
 * connected() before they send.
 */
#include "test_support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace test_support {
namespace {

std::string build(std::string_view method, std::string_view target, std::string_view body,
                  const header_list& headers, bool with_length) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\n");
  for (const auto& [name, value] : headers) {
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (with_length) {
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  out.append("\r\n").append(body);
  return out;
}

}  // namespace

std::optional<std::string> reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::equal_ignoring_ascii_case(n, name)) {
      return v;
    }
  }
  return std::nullopt;
}

connection::connection(std::chrono::milliseconds timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    return;
  }
  timeval tv{};
  // The milliseconds are split into whole seconds and microseconds: 2500 ms gives tv_sec 2 and
  // tv_usec 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

connection::~connection() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool connection::send(std::string_view bytes) {
  // send() may take just a part of the bytes, so the rest is offered again until none is left.
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE, which
  // would end the test program.
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void connection::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

bool connection::fill() {
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

reply connection::read_reply(bool head_request) {
  reply r;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // A stream that ends before the blank line gives a reply with status 0 and the partial bytes
    // in raw.
    if (!fill()) {
      r.raw = std::move(buffer_);
      buffer_.clear();
      return r;
    }
  }
  const std::string head = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  r.raw = head;
  size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // For "HTTP/1.1 404 Not Found" sp1 is 8 and sp2 is 12, so the status is the 3 characters from 9
  // and the reason is the rest from 13.
  size_t sp1 = status_line.find(' ');
  size_t sp2 = status_line.find(' ', sp1 + 1);
  r.version = status_line.substr(0, sp1);
  r.status = std::atoi(status_line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
  r.reason = sp2 == std::string::npos ? "" : status_line.substr(sp2 + 1);
  size_t pos = line_end + 2;
  while (pos < head.size() - 2) {
    size_t eol = head.find("\r\n", pos);
    const std::string line = head.substr(pos, eol - pos);
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  const bool no_body = head_request || r.status < 200 || r.status == 204 || r.status == 304;
  if (no_body) {
    return r;
  }
  if (auto length = r.header("Content-Length")) {
    // When the stream ends first, the body is shorter than announced; surplus bytes stay in
    // buffer_.
    const size_t want = std::strtoull(length->c_str(), nullptr, 10);
    while (buffer_.size() < want && fill()) {
    }
    r.body = buffer_.substr(0, std::min(want, buffer_.size()));
    buffer_.erase(0, r.body.size());
  } else {
    while (fill()) {
    }
    r.body = std::move(buffer_);
    buffer_.clear();
  }
  r.raw += r.body;
  return r;
}

std::string connection::read_all() {
  while (fill()) {
  }
  std::string all = std::move(buffer_);
  buffer_.clear();
  return all;
}

bool connection::closed_by_peer(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    // poll() waits without limit on a negative timeout and returns at once on 0, so a remainder
    // below 1 ms is rounded up to 1.
    if (::poll(&p, 1, std::max(left, 1)) <= 0) {
      return false;
    }
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n <= 0) {
      return true;
    }
    // Data that arrives before the close is kept for a later read, and the loop goes on looking
    // for EOF.
    buffer_.push_back(c);
  }
  return false;
}

reply exchange(std::string_view raw_request, bool head_request) {
  connection c;
  if (!c.connected()) {
    return {};
  }
  c.send(raw_request);
  return c.read_reply(head_request);
}

reply get(std::string_view target, const header_list& headers) {
  return exchange(build("GET", target, {}, headers, false));
}

reply head(std::string_view target, const header_list& headers) {
  return exchange(build("HEAD", target, {}, headers, false), true);
}

reply post(std::string_view target, std::string_view body, const header_list& headers) {
  return exchange(build("POST", target, body, headers, true));
}

reply request(std::string_view method, std::string_view target, std::string_view body,
              const header_list& headers) {
  // A POST carries a Content-Length even with an empty body; another method gets one when it has a
  // body. The HEAD flag keeps read_reply() from waiting for a body that the headers describe but
  // that is not sent.
  return exchange(build(method, target, body, headers, !body.empty() || method == "POST"),
                  method == "HEAD");
}

}  // namespace test_support
