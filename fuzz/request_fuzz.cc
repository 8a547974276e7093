// The request path from raw bytes to the reply: one connection of the real engine, with the
// service's route table, page, mounts and a small database, driven through a socket pair. The
// input is what the client sends; the connection is then half-closed and read to its end.
//
// Properties, beyond "no crash and no sanitizer report":
//   - the connection always ends (a hang is libFuzzer's time-out);
//   - whatever comes back is a sequence of replies, each beginning with a status line of
//     HTTP/1.0 or HTTP/1.1 (100 Continue included), never stray bytes.

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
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
#include <string>
#include <string_view>
#include <thread>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const server::engine& eng = service_engine();
  int fds[2];
  fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
  std::thread server([&eng, server_fd = fds[1]] {
    server::serve_connection(eng, server_fd, "127.0.0.1", 40000);  // closes server_fd
  });
  const std::string out =
      converse(fds[0], std::string_view(reinterpret_cast<const char*>(data), size));
  server.join();
  ::close(fds[0]);
  fuzz::check(out.empty() || out.starts_with("HTTP/1.1 ") || out.starts_with("HTTP/1.0 "),
              "the connection wrote something that is not a reply");
  return 0;
}
