#pragma once

// A small HTTP/1.1 client for integration tests, over raw bytes, so that a test can send exactly
// what it means (bare LF, NUL bytes, a head cut short) and see exactly what came back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct reply {
  std::string version;  // "HTTP/1.1"
  int status = 0;       // 0 when nothing parsable came back
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::string raw;  // every byte of this reply

  // The first value of a header (names compare without regard to case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// One client connection to 127.0.0.1:8080, closed by the destructor. Reads time out after
// `timeout`, so a test never hangs on a service that does not answer.
class connection {
 public:
  explicit connection(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }
  bool send(std::string_view bytes);
  void shutdown_write();

  // Reads one reply: its head, then a body by Content-Length (none for HEAD, 1xx, 204 and 304),
  // or to the end of the stream when the reply has no length.
  [[nodiscard]] reply read_reply(bool head_request = false);
  // Reads until the peer closes or the timeout passes.
  [[nodiscard]] std::string read_all();
  // Whether the peer has closed the connection (reads EOF within `wait`).
  [[nodiscard]] bool closed_by_peer(std::chrono::milliseconds wait = std::chrono::seconds(2));

 private:
  bool fill();  // reads more into buffer_; false at EOF, error or timeout
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection; the reply that follows.
[[nodiscard]] reply exchange(std::string_view raw_request, bool head_request = false);

using header_list = std::vector<std::pair<std::string, std::string>>;

// Convenience forms that build a well-formed HTTP/1.1 request with "Host: localhost".
[[nodiscard]] reply get(std::string_view target, const header_list& headers = {});
[[nodiscard]] reply head(std::string_view target, const header_list& headers = {});
[[nodiscard]] reply post(std::string_view target, std::string_view body,
                         const header_list& headers = {});
[[nodiscard]] reply request(std::string_view method, std::string_view target, std::string_view body,
                            const header_list& headers = {});

}  // namespace test_support
