// The request path from raw bytes to the reply: one connection of the real engine, with the
// service's route table, page, mounts and a small database, driven through a socket pair. The
// input is what the client sends; the connection is then half-closed and read to its end.
//
// An input whose first byte is 0 is not sent as it is: its other bytes choose a few well-formed
// requests (version, route, head fields from a table, a body by length or in chunks with trailer
// fields), which are sent on one connection twice, once with their trailer fields and once
// without. Every other input is sent as it is.
//
// Properties, beyond "no crash and no sanitizer report":
//   - the connection always ends (a hang is libFuzzer's time-out);
//   - whatever comes back is a sequence of replies, each beginning with a status line of
//     HTTP/1.0 or HTTP/1.1 (100 Continue included), never stray bytes;
//   - for chosen requests: the replies parse one after another to the last byte, one reply per
//     request up to the first that must close the connection ("close" in any Connection field,
//     HTTP/1.0 without "keep-alive", HTTP/1.0 with Transfer-Encoding) and none after it;
//   - a trailer never changes a reply: both sendings get the same bytes but for Date;
//   - the request log has one entry per reply, with its status, naming the client that the
//     head's forwarding fields name (never one from a trailer).

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/activities.h"
#include "api/history.h"
#include "api/login.h"
#include "fuzz/fuzz_check.h"
#include "page/page.h"
#include "server/connection.h"
#include "server/engine.h"
#include "server/layers/run_mode.h"
#include "static_files/static_mount.h"
#include "storage/pool.h"

namespace {

// The service's tables with a few rows. Inserts are kept from growing the tables without bound
// over millions of runs: each insert past the first rows deletes the oldest ones.
constexpr const char* fixture_sql = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE users (name TEXT, password TEXT, uid INTEGER PRIMARY KEY, role TEXT);
CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);
CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);
INSERT INTO users VALUES ('ann', 'secret', 1, 'admin'),
  ('bob', '$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$bm90IGEgcmVhbCBoYXNo', 2, 'user'),
  ('nul', NULL, 3, 'user');
INSERT INTO activities (name, points) VALUES ('Run', 10), ('Read', 5);
INSERT INTO history VALUES (1, 1, '2024-03-01 18:30', 10), (2, 2, 'next week', 5);
CREATE TRIGGER activities_bounded AFTER INSERT ON activities BEGIN
  DELETE FROM activities WHERE tid < NEW.tid - 4;
END;
CREATE TRIGGER history_bounded AFTER INSERT ON history BEGIN
  DELETE FROM history WHERE rowid < NEW.rowid - 4;
END;
)sql";

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void make_fixture(const std::filesystem::path& root) {
  write_file(root / "frontend/index.html",
             "<!DOCTYPE html><html><head><title>t</title><style>p{color:red}/* c */</style>"
             "</head><body><!-- comment --><p>page &amp; 1 < 2</p>"
             "<script>var x = 1; // note\n</script></body></html>\n");
  write_file(root / "frontend/extra.txt", "plain text without an extension of note\n");
  write_file(root / "scripts/app.js", "console.log('app');\n");
  write_file(root / "scripts/lib/index.html", "<p>lib</p>\n");
  write_file(root / "scripts/data", std::string(300, 'z') + "\x01\x02 binary tail");
  std::filesystem::create_directories(root / "database");
  sqlite3* raw = nullptr;
  const std::string db = (root / "database/data.db").string();
  int rc = sqlite3_open(db.c_str(), &raw);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn(raw, &sqlite3_close);
  fuzz::check(rc == SQLITE_OK, "the fixture database cannot be made");
  fuzz::check(sqlite3_exec(conn.get(), fixture_sql, nullptr, nullptr, nullptr) == SQLITE_OK,
              "the fixture schema does not run");
}

std::filesystem::path fixture_root;  // removed when the fuzzer exits

void remove_fixture() {
  std::error_code ignored;
  std::filesystem::remove_all(fixture_root, ignored);
}

// Built once, as main builds it, in a temporary working directory laid out like production.
const server::engine& service_engine() {
  static const server::engine* eng = [] {
    char pattern[] = "/tmp/request_fuzz.XXXXXX";
    fuzz::check(::mkdtemp(pattern) != nullptr, "mkdtemp failed");
    fixture_root = pattern;
    std::atexit(remove_fixture);
    make_fixture(pattern);
    fuzz::check(::chdir(pattern) == 0, "chdir to the fixture failed");
    // The request log goes to a file in memory, emptied before each input, so that its entries
    // can be checked. Done before the engine exists, which decides then that it writes no colours.
    const int log = ::memfd_create("request_log", MFD_CLOEXEC);
    fuzz::check(log >= 0 && ::dup2(log, STDOUT_FILENO) == STDOUT_FILENO, "no log capture");
    ::close(log);
    server::layers::set_mode(server::layers::run_mode::release);
    storage::db.set_data_source("./database/data.db");
    auto* e = new server::engine;  // lives as long as the process, like the service's
    e->add_route("POST", "/login", "login", api::login);
    e->add_route("POST", "/completeTask", "completeTask", api::completeTask);
    e->add_route("POST", "/addTask", "addTask", api::addTask);
    e->add_route("GET", "/getTasks", "getTasks", api::getTasks);
    e->add_route("GET", "/getHistory", "getHistory", api::getHistory);
    const std::optional<std::string> error = page::load_page_templates();
    fuzz::check(!error.has_value(), "the fixture page does not load");
    e->add_route("GET", "/", "page.serve_index_page", page::serve_index_page);
    e->add_mount("/", "static_files.static_mount", static_files::static_mount("/", "./frontend"));
    e->add_mount("/scripts", "static_files.static_mount",
                 static_files::static_mount("/scripts", "./scripts"));
    return e;
  }();
  return *eng;
}

// Sends `in` and reads until the server closes, interleaved, so that neither side can block the
// other on a full socket buffer.
std::string converse(int fd, std::string_view in) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  bool write_open = true;
  if (in.empty()) {
    ::shutdown(fd, SHUT_WR);
    write_open = false;
  }
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (write_open ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, -1) < 0) {
      continue;
    }
    if (write_open && (p.revents & POLLOUT)) {
      ssize_t n = ::send(fd, in.data(), in.size(), MSG_NOSIGNAL);
      if (n > 0) {
        in.remove_prefix(static_cast<std::size_t>(n));
      }
      if (n < 0 && errno != EAGAIN) {
        write_open = false;  // the server closed its end early, as it may after a bad request
      }
      if (in.empty() && write_open) {
        ::shutdown(fd, SHUT_WR);
        write_open = false;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        return out;
      }
    }
  }
}

// What the request log wrote since the last call, which empties it.
std::string take_log() {
  std::string out;
  char buf[65536];
  ::lseek(STDOUT_FILENO, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(STDOUT_FILENO, buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  fuzz::check(::ftruncate(STDOUT_FILENO, 0) == 0, "the log capture cannot be emptied");
  ::lseek(STDOUT_FILENO, 0, SEEK_SET);
  return out;
}

// One sending of `in` on a fresh connection of the engine; what came back.
std::string serve_once(const server::engine& eng, std::string_view in) {
  int fds[2];
  fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
  std::thread server([&eng, server_fd = fds[1]] {
    server::serve_connection(eng, server_fd, "127.0.0.1", 40000);  // closes server_fd
  });
  std::string out = converse(fds[0], in);
  server.join();
  ::close(fds[0]);
  return out;
}

// Choices drawn from the input, 0 once it is used up.
class picker {
 public:
  explicit picker(std::string_view in) : in_(in) {}
  std::size_t pick(std::size_t n) {
    if (in_.empty()) {
      return 0;
    }
    const auto b = static_cast<unsigned char>(in_.front());
    in_.remove_prefix(1);
    return b % n;
  }

 private:
  std::string_view in_;
};

struct route_choice {
  const char* method;
  const char* target;
};
constexpr route_choice routes[] = {
    {"GET", "/scripts/app.js"}, {"GET", "/extra.txt"}, {"HEAD", "/scripts/data"},
    {"GET", "/scripts/data"},   {"GET", "/"},          {"GET", "/getTasks"},
    {"GET", "/getHistory"},     {"POST", "/login"},    {"POST", "/x"},
    {"PUT", "/login"},
};

// A field for the head or the trailer. For forwarding fields, `client` is the client that the
// value names, or empty when the value is not a list of addresses.
enum class field_kind { other, forwarded_for, real_ip, connection };
struct field_choice {
  const char* line;
  field_kind kind;
  const char* client;
};
constexpr field_choice fields[] = {
    {"Range: bytes=0-0", field_kind::other, ""},
    {"Range: bytes=2-", field_kind::other, ""},
    {"If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT", field_kind::other, ""},
    {"If-None-Match: \"x\"", field_kind::other, ""},
    {"Accept: */*", field_kind::other, ""},
    {"Authorization: Basic eA==", field_kind::other, ""},
    {"Cookie: a=b", field_kind::other, ""},
    {"X-Forwarded-Prefix: /p", field_kind::other, ""},
    {"Connection: close", field_kind::connection, ""},
    {"Connection: keep-alive", field_kind::connection, ""},
    {"Connection: x-a", field_kind::connection, ""},
    {"Connection: keep-alive, close", field_kind::connection, ""},
    {"X-Forwarded-For: 6.6.6.6", field_kind::forwarded_for, "6.6.6.6"},
    {"X-Forwarded-For: 1.2.3.4, 5.6.7.8", field_kind::forwarded_for, "1.2.3.4"},
    {"X-Forwarded-For: bogus", field_kind::forwarded_for, ""},
    {"X-Real-IP: 2001:db8::1", field_kind::real_ip, "2001:db8::1"},
    {"X-Real-IP: ::ffff:10.0.0.1", field_kind::real_ip, "::ffff:10.0.0.1"},
    {"X-Real-IP: nope", field_kind::real_ip, ""},
};
// Fields that only a trailer gets: in the head they would change the framing or the checks.
constexpr const char* trailer_only[] = {"Host: elsewhere", "Trailer: X-T", "Expect: 100-continue",
                                        "X-T: t"};

struct chosen_request {
  std::string with_trailer;
  std::string without_trailer;
  bool head = false;
  bool closes = false;  // the connection must close after its reply
  std::string client;   // the client its log entry must name
};

bool has_token(std::string_view value, std::string_view token) {
  return value.find(token) != std::string_view::npos;  // the table's tokens are not nested
}

chosen_request choose_request(picker& p) {
  chosen_request r;
  const bool old = p.pick(3) == 0;
  const route_choice& route = routes[p.pick(std::size(routes))];
  r.head = std::string_view(route.method) == "HEAD";
  std::string head = std::string(route.method) + " " + route.target +
                     (old ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n") + "Host: localhost\r\n";
  bool close = false;
  bool keep_alive = false;
  std::optional<std::string> forwarded_for;  // the value of the first field of each name
  std::optional<std::string> real_ip;
  for (std::size_t n = p.pick(4); n > 0; --n) {
    const field_choice& f = fields[p.pick(std::size(fields))];
    head.append(f.line).append("\r\n");
    const std::string_view value =
        std::string_view(f.line).substr(std::string_view(f.line).find(':') + 2);
    if (f.kind == field_kind::connection) {
      close = close || has_token(value, "close");
      keep_alive = keep_alive || has_token(value, "keep-alive");
    } else if (f.kind == field_kind::forwarded_for && !forwarded_for) {
      forwarded_for = f.client;
    } else if (f.kind == field_kind::real_ip && !real_ip) {
      real_ip = f.client;
    }
  }
  r.client = forwarded_for && !forwarded_for->empty() ? *forwarded_for
             : real_ip && !real_ip->empty()           ? *real_ip
                                                      : "127.0.0.1";
  const std::string body =
      std::string_view(route.target) == "/login" ? R"({"name":"ann","password":"secret"})" : "z";
  const std::size_t framing = p.pick(3);
  if (framing == 0) {
    r.with_trailer = r.without_trailer = head + "\r\n";
  } else if (framing == 1) {
    r.with_trailer = r.without_trailer =
        head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  } else {
    const std::size_t cut = p.pick(body.size());
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, "%zx\r\n", cut);
    std::string chunks = head + "Transfer-Encoding: chunked\r\n\r\n";
    if (cut > 0) {
      chunks.append(sizes).append(body.substr(0, cut)).append("\r\n");
    }
    std::snprintf(sizes, sizeof sizes, "%zx\r\n", body.size() - cut);
    chunks.append(sizes).append(body.substr(cut)).append("\r\n0\r\n");
    std::string trailer;
    for (std::size_t n = p.pick(4); n > 0; --n) {
      const std::size_t i = p.pick(std::size(fields) + std::size(trailer_only));
      trailer.append(i < std::size(fields) ? fields[i].line : trailer_only[i - std::size(fields)])
          .append("\r\n");
    }
    r.with_trailer = chunks + trailer + "\r\n";
    r.without_trailer = chunks + "\r\n";
  }
  r.closes = close || (old && !keep_alive) || (old && framing == 2);
  return r;
}

struct parsed_reply {
  int status = 0;
  std::string bytes;  // the whole reply, its Date value blanked
};

// Splits `out` into the final replies it holds (a 100 Continue is skipped), knowing which of the
// requests were HEAD; gives nothing when a reply does not parse or bytes are left over.
std::optional<std::vector<parsed_reply>> parse_replies(std::string_view out,
                                                       const std::vector<chosen_request>& sent) {
  static const std::regex date("\r\nDate: [^\r]*");
  std::vector<parsed_reply> replies;
  while (!out.empty()) {
    const std::size_t end = out.find("\r\n\r\n");
    if (end == std::string_view::npos ||
        !(out.starts_with("HTTP/1.1 ") || out.starts_with("HTTP/1.0 ")) || out.size() < 12) {
      return std::nullopt;
    }
    const int status = std::atoi(std::string(out.substr(9, 3)).c_str());
    const std::string head(out.substr(0, end + 4));
    out.remove_prefix(end + 4);
    if (status == 100) {
      continue;
    }
    std::size_t length = 0;
    const std::size_t at = head.find("\r\nContent-Length: ");
    const bool head_request = replies.size() < sent.size() && sent[replies.size()].head;
    if (at != std::string::npos && !head_request && status != 304) {
      length = std::strtoull(head.c_str() + at + 18, nullptr, 10);
    }
    if (length > out.size()) {
      return std::nullopt;
    }
    parsed_reply r;
    r.status = status;
    r.bytes = std::regex_replace(head, date, "\r\nDate: -") + std::string(out.substr(0, length));
    out.remove_prefix(length);
    replies.push_back(std::move(r));
  }
  return replies;
}

struct log_entry {
  int status;
  std::string client;
};

std::vector<log_entry> parse_log(const std::string& log) {
  static const std::regex entry("^\\[access\\] [^|]*\\| (\\d{3}) \\|[^|]*\\| *([^ |]*) \\|");
  std::vector<log_entry> out;
  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t end = log.find('\n', pos);
    end = end == std::string::npos ? log.size() : end;
    const std::string line = log.substr(pos, end - pos);
    std::smatch m;
    if (line.starts_with("[access] ")) {
      fuzz::check(std::regex_search(line, m, entry), "a request-log entry out of form");
      out.push_back({std::stoi(m[1].str()), m[2].str()});
    }
    pos = end + 1;
  }
  return out;
}

// The structured mode: see the top of this file.
void check_chosen_requests(const server::engine& eng, std::string_view choices) {
  picker p(choices);
  std::vector<chosen_request> sent;
  for (std::size_t n = 1 + p.pick(4); n > 0; --n) {
    sent.push_back(choose_request(p));
  }
  std::size_t answered = sent.size();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].closes) {
      answered = i + 1;
      break;
    }
  }
  std::vector<log_entry> first_log;
  std::optional<std::vector<parsed_reply>> first;
  for (const bool with_trailer : {true, false}) {
    std::string in;
    for (const chosen_request& r : sent) {
      in += with_trailer ? r.with_trailer : r.without_trailer;
    }
    (void)take_log();
    const std::string out = serve_once(eng, in);
    const std::optional<std::vector<parsed_reply>> replies = parse_replies(out, sent);
    fuzz::check(replies.has_value(), "the replies do not parse one after another");
    fuzz::check(replies->size() == answered,
                "not one reply per request up to the first that closes the connection");
    const std::vector<log_entry> log = parse_log(take_log());
    fuzz::check(log.size() == replies->size(), "not one request-log entry per reply");
    for (std::size_t i = 0; i < log.size(); ++i) {
      fuzz::check(log[i].status == (*replies)[i].status, "a log entry with another status");
      fuzz::check(log[i].client == sent[i].client, "a log entry naming another client");
    }
    if (with_trailer) {
      first = replies;
      first_log = log;
      continue;
    }
    for (std::size_t i = 0; i < replies->size(); ++i) {
      fuzz::check((*replies)[i].bytes == (*first)[i].bytes, "a trailer changed a reply");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const server::engine& eng = service_engine();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!in.empty() && in.front() == '\0') {
    check_chosen_requests(eng, in.substr(1));
    return 0;
  }
  const std::string out = serve_once(eng, in);
  (void)take_log();  // only emptied: the log of arbitrary bytes is checked by the unit tests
  fuzz::check(out.empty() || out.starts_with("HTTP/1.1 ") || out.starts_with("HTTP/1.0 "),
              "the connection wrote something that is not a reply");
  return 0;
}
