// The service as a process, against the real binary: what it prints at start and how it exits
// when it cannot start, the route table as the wire shows it, the request log on standard output,
// failure reports on standard error, bad input, and taking connections when descriptors run out.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/log_entries.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

using namespace std::string_literals;
using test_support::log_entries;
using test_support::service;
using test_support::service_options;
using test_support::wait_for_entries;
using test_support::workdir;

// An entry for `status`, `method` and the quoted `path`, from `client`.
std::regex entry_pattern(int status, std::string_view method, std::string_view quoted_path,
                         std::string_view client = "127.0.0.1") {
  std::string escaped;
  for (const char c : quoted_path) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      escaped.push_back('\\');
    }
    escaped.push_back(c);
  }
  std::string client_field(client.size() < 15 ? 15 - client.size() : 0, ' ');
  for (const char c : client) {
    if (c == '.') {
      client_field += "\\.";
    } else {
      client_field.push_back(c);
    }
  }
  std::string method_field(method);
  method_field.append(method.size() < 7 ? 7 - method.size() : 0, ' ');
  return std::regex("\\[access\\] \\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d \\| " +
                    std::to_string(status) + " \\| [ 0-9.]{1,12}(ns|µs|ms|s|m\\d+s) \\| " +
                    client_field + " \\| " + method_field + "  " + escaped);
}

service_options options(std::string mode, bool wait_for_port = true) {
  service_options o;
  o.mode = std::move(mode);
  o.wait_for_port = wait_for_port;
  return o;
}

// What the service prints at start, before it serves its first request, in each mode: the route
// listing framed by its warnings in debug mode (the default), nothing in release and test mode;
// an unknown mode ends the process with status 2 before it prints anything.
TEST(EngineService, PrintsAtStartWhatItsModeCallsFor) {
  const std::string listing_head =
      "[debug] [WARNING] Creating an Engine instance with the Logger and Recovery middleware "
      "already attached.\n\n"
      "[debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - using env:\texport SCOREKEEPER_MODE=release\n\n"
      "[debug] POST   /login                    --> login (3 handlers)\n"
      "[debug] POST   /completeTask             --> completeTask (3 handlers)\n"
      "[debug] POST   /addTask                  --> addTask (3 handlers)\n"
      "[debug] GET    /getTasks                 --> getTasks (3 handlers)\n"
      "[debug] GET    /getHistory               --> getHistory (3 handlers)\n";
  // The template listing sits between the API routes and GET "/".
  const std::string listing_tail =
      "[debug] GET    /                         --> page.serve_index_page (3 handlers)\n"
      "[debug] GET    /*filepath                --> static_files.static_mount (3 handlers)\n"
      "[debug] HEAD   /*filepath                --> static_files.static_mount (3 handlers)\n"
      "[debug] GET    /scripts/*filepath        --> static_files.static_mount (3 handlers)\n"
      "[debug] HEAD   /scripts/*filepath        --> static_files.static_mount (3 handlers)\n"
      "[debug] [WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a "
      "value.\nPlease read the documentation on trusted proxies for details.\n"
      "[debug] Listening and serving HTTP on localhost:8080\n";

  struct test_case {
    const char* mode;
    std::optional<int> exit_status;  // set: the service does not start and ends with this status
    bool lists_routes;               // prints listing_head ... listing_tail before serving
    std::vector<std::string_view> err_parts;  // on standard error; none: it stays empty
  };
  const test_case cases[] = {
      {"<unset>", std::nullopt, true, {}},
      {"release", std::nullopt, false, {}},
      {"test", std::nullopt, false, {}},
      // The trace shows where start-up failed.
      {"production", 2, false, {"production", "debug release test", "main"}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.mode);
    workdir dir;
    service s(dir, options(c.mode, !c.exit_status.has_value()));
    if (c.exit_status) {
      EXPECT_EQ(s.wait_exit(), *c.exit_status);
      EXPECT_EQ(s.out(), "");
    } else {
      const auto r = test_support::get("/nothing-here");
      EXPECT_EQ(r.status, 404);
      const std::vector<std::string> entries = wait_for_entries(s, 1);
      ASSERT_EQ(entries.size(), 1u);
      // What came before the entry is what the service printed at start.
      const std::string out = s.out();
      const std::string at_start = out.substr(0, out.find("[access] "));
      if (c.lists_routes) {
        EXPECT_TRUE(at_start.starts_with(listing_head)) << out;
        EXPECT_TRUE(at_start.ends_with(listing_tail)) << out;
      } else {
        EXPECT_EQ(at_start, "") << out;
      }
    }
    const std::string err = s.err();
    if (c.err_parts.empty()) {
      EXPECT_EQ(err, "");
    }
    for (const std::string_view part : c.err_parts) {
      EXPECT_NE(err.find(part), std::string::npos) << "missing " << part << ": " << err;
    }
  }
}

TEST(EngineService, FailsToStartWhenThePageTemplatesDoNotLoadAfterListingTheRoutes) {
  for (const char* mode : {"debug", "release"}) {
    SCOPED_TRACE(mode);
    test_support::workdir_options no_page;
    no_page.index_html = "";  // an empty page folder: nothing to load
    workdir dir(no_page);
    service s(dir, options(mode, false));
    EXPECT_EQ(s.wait_exit(), 2);
    EXPECT_NE(s.err().find("main"), std::string::npos) << "no trace: " << s.err();
    const std::string out = s.out();
    if (std::string_view(mode) == "debug") {
      EXPECT_NE(out.find("[debug] GET    /getHistory               --> getHistory (3 handlers)\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(out.find("serve_index_page"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// Runs the binary while `holder` has the port; gives its exit status and standard error.
std::pair<int, std::string> run_with_port_taken(const workdir& dir, const char* mode) {
  const std::string err_path = (dir.root() / "second-stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (::chdir(dir.root().c_str()) != 0) {
      ::_exit(127);
    }
    ::setenv("SCOREKEEPER_MODE", mode, 1);
    ::execl(SCOREKEEPER_BINARY, SCOREKEEPER_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {-1, "still running"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_support::read_file(err_path)};
}

TEST(EngineService, ExitsWithStatusOneWhenThePortIsTaken) {
  workdir dir;
  service holder(dir);
  const auto [debug_status, debug_err] = run_with_port_taken(dir, "debug");
  EXPECT_EQ(debug_status, 1);
  EXPECT_TRUE(std::regex_match(
      debug_err, std::regex("\\[debug\\] \\[ERROR\\] listen tcp 127\\.0\\.0\\.1:8080: bind: "
                            "[^\n]+\n")))
      << debug_err;
  const auto [release_status, release_err] = run_with_port_taken(dir, "release");
  EXPECT_EQ(release_status, 1);
  EXPECT_TRUE(
      std::regex_match(release_err, std::regex("listen tcp 127\\.0\\.0\\.1:8080: bind: [^\n]+\n")))
      << release_err;
  // The first service is unharmed.
  EXPECT_EQ(test_support::get("/x").status, 404);
}

TEST(EngineService, AnswersUnroutedRequestsWithTheNotFoundReply) {
  struct test_case {
    std::string_view method;
    std::string_view target;
    std::string_view logged_path;
  };
  const test_case cases[] = {
      {"POST", "/LOGIN", "\"/LOGIN\""},
      {"POST", "//login", "\"//login\""},
      {"POST", "/", "\"/\""},
      {"POST", "/unknown?x=1", "\"/unknown?x=1\""},
      {"PUT", "/login", "\"/login\""},
      {"DELETE", "/login", "\"/login\""},
      {"PATCH", "/login", "\"/login\""},
      {"OPTIONS", "/login", "\"/login\""},
      {"POST", "/getTasks", "\"/getTasks\""},
  };
  workdir dir;
  service s(dir);
  size_t count = 0;
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const test_support::reply r =
        test_support::exchange(std::string(c.method) + " " + std::string(c.target) +
                               " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(std::regex_match(r.raw, std::regex("HTTP/1\\.1 404 Not Found\r\n"
                                                   "Content-Type: text/plain\r\n"
                                                   "Date: [^\r]+ GMT\r\n"
                                                   "Content-Length: 18\r\n\r\n"
                                                   "404 page not found")))
        << r.raw;
    const std::vector<std::string> entries = wait_for_entries(s, ++count);
    ASSERT_EQ(entries.size(), count);
    EXPECT_TRUE(std::regex_match(entries.back(), entry_pattern(404, c.method, c.logged_path)))
        << entries.back();
  }
}

TEST(EngineService, RedirectsATrailingSlashOnAPostRouteWithoutALogEntry) {
  struct test_case {
    std::string_view request;
    std::string_view location;
  };
  const test_case cases[] = {
      {"POST /login/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", "/login"},
      {"POST /login/?a=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", "/login?a=1"},
      {"POST /addTask/ HTTP/1.1\r\nHost: localhost\r\nX-Forwarded-Prefix: /api\r\n"
       "Content-Length: 0\r\n\r\n",
       "/api/addTask"},
      {"POST /completeTask/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
       "/completeTask"},
  };
  workdir dir;
  service s(dir, options("debug"));
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.request);
    const test_support::reply r = test_support::exchange(c.request);
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.reason, "Temporary Redirect");
    EXPECT_EQ(r.header("Location"), std::string(c.location));
    EXPECT_FALSE(r.has_header("Content-Type"));
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.body, "");
  }
  EXPECT_TRUE(s.wait_for_out("[debug] redirecting request 307: /api/addTask --> /api/addTask\n"));
  EXPECT_TRUE(s.wait_for_out("[debug] redirecting request 307: /login --> /login?a=1\n"));
  EXPECT_TRUE(log_entries(s).empty()) << s.out();
}

TEST(EngineService, MatchesTheDecodedPathAndLogsIt) {
  workdir dir;
  dir.sql(
      "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
      "INSERT INTO activities VALUES (1, 'Run', 5);");
  service s(dir);
  const test_support::reply r = test_support::get("/get%54asks");
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_NE(r.body.find("\"Run\""), std::string::npos) << r.body;
  const std::vector<std::string> entries = wait_for_entries(s, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::regex_match(entries[0], entry_pattern(200, "GET", "\"/getTasks\"")))
      << entries[0];
}

TEST(EngineService, SendsGetAndHeadOutsideTheApiToTheFolders) {
  workdir dir;
  // Files named like routes, so that a reply shows which of the two answered.
  dir.write("frontend/getTasks", "page copy\n");
  dir.write("frontend/scripts", "front\n");
  dir.write("scripts/app.js", "js\n");
  service s(dir);
  struct test_case {
    std::string_view method;
    std::string_view target;
    int status;
    std::string_view length;
    std::string_view body;
  };
  const test_case cases[] = {
      {"HEAD", "/getTasks", 200, "10", ""},  // never the API route, which takes GET only
      {"GET", "/getTasks/", 301, "0", ""},   // the file server's answer, not a redirect of ours
      {"GET", "/scripts", 200, "6", "front\n"},  {"GET", "/scripts/app.js", 200, "3", "js\n"},
      {"HEAD", "/scripts/app.js", 200, "3", ""},
  };
  size_t count = 0;
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const test_support::reply r =
        test_support::exchange(std::string(c.method) + " " + std::string(c.target) +
                                   " HTTP/1.1\r\nHost: localhost\r\n\r\n",
                               c.method == "HEAD");
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.header("Content-Length"), std::string(c.length)) << r.raw;
    EXPECT_EQ(r.body, c.body);
    const std::vector<std::string> entries = wait_for_entries(s, ++count);
    ASSERT_EQ(entries.size(), count);
    EXPECT_TRUE(std::regex_match(
        entries.back(), entry_pattern(c.status, c.method, "\"" + std::string(c.target) + "\"")))
        << entries.back();
  }
}

TEST(EngineService, QuotesAndEscapesTheLoggedPath) {
  workdir dir;
  service s(dir);
  // POST so that no static mount is involved: every one of these is a not-found reply.
  const std::string_view targets[] = {"/a%22b%5C", "/%0A%09%00", "/caf%C3%A9?q=%20x", "/%FF"};
  const std::string_view logged[] = {R"("/a\"b\\")", R"("/\n\t\x00")", "\"/caf\xc3\xa9?q=%20x\"",
                                     R"("/\xff")"};
  for (size_t i = 0; i < std::size(targets); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(test_support::post(targets[i], "").status, 404);
    const std::vector<std::string> entries = wait_for_entries(s, i + 1);
    ASSERT_EQ(entries.size(), i + 1);
    EXPECT_TRUE(std::regex_match(entries.back(), entry_pattern(404, "POST", logged[i])))
        << entries.back();
  }
}

TEST(EngineService, LogsTheClientAddressFromTheForwardingHeaders) {
  struct test_case {
    test_support::header_list headers;
    std::string_view client;
  };
  const test_case cases[] = {
      {{}, "127.0.0.1"},
      {{{"X-Forwarded-For", "203.0.113.7, 198.51.100.2"}}, "203.0.113.7"},
      {{{"X-Forwarded-For", "203.0.113.7, not-an-address"}, {"X-Real-IP", "198.51.100.9"}},
       "198.51.100.9"},
      {{{"X-Forwarded-For", "nonsense"}}, "127.0.0.1"},
      {{{"X-Real-IP", "2001:db8::5"}}, "2001:db8::5"},
  };
  workdir dir;
  service s(dir);
  size_t count = 0;
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.client);
    EXPECT_EQ(test_support::request("PUT", "/x", "", c.headers).status, 404);
    const std::vector<std::string> entries = wait_for_entries(s, ++count);
    ASSERT_EQ(entries.size(), count);
    EXPECT_TRUE(std::regex_match(entries.back(), entry_pattern(404, "PUT", "\"/x\"", c.client)))
        << entries.back();
  }
}

TEST(EngineService, WritesNoColoursWhenTheLogIsNotATerminal) {
  workdir dir;
  service_options with_term = options("release");
  with_term.env = {{"TERM", "xterm-256color"}};
  service s(dir, with_term);
  EXPECT_EQ(test_support::post("/nothing", "").status, 404);
  ASSERT_EQ(wait_for_entries(s, 1).size(), 1u);
  EXPECT_EQ(s.out().find('\033'), std::string::npos) << s.out();
}

TEST(EngineService, ReportsAHandlerFailureAndAnswers500) {
  // No table in the database: the query of getTasks fails, which its handler raises.
  workdir dir;
  service s(dir, options("debug"));
  const test_support::reply r =
      test_support::get("/getTasks", {{"Authorization", "Basic dXNlcjpzZWNyZXQ="},
                                      {"Cookie", "session=abc"},
                                      {"Proxy-Authorization", "Basic cHJveHk="}});
  EXPECT_TRUE(std::regex_match(
      r.raw, std::regex("HTTP/1\\.1 500 Internal Server Error\r\nDate: [^\r]+ GMT\r\n"
                        "Content-Length: 0\r\n\r\n")))
      << r.raw;
  ASSERT_TRUE(s.wait_for_err("\033[0m\n"));
  const std::string err = s.err();
  EXPECT_TRUE(std::regex_search(
      err, std::regex("^\n\n\033\\[31m\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[Recovery\\] "
                      "\\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d panic recovered:\n"
                      "GET /getTasks HTTP/1\\.1\r\nHost: localhost\r\n")))
      << err;
  EXPECT_NE(err.find("\r\nAuthorization: *\r\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\r\nCookie: *\r\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\r\nProxy-Authorization: *\r\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("dXNlcjpzZWNyZXQ="), std::string::npos) << err;
  EXPECT_EQ(err.find("session=abc"), std::string::npos) << err;
  EXPECT_NE(err.find("activities"), std::string::npos) << "the failure's text: " << err;
  // A frame line with its source line: file:line (0x...), then the tab line.
  EXPECT_TRUE(
      std::regex_search(err, std::regex("\n[^\n]+\\.cc:\\d+ \\(0x[0-9a-f]+\\)\n\t[^\n]+: ")))
      << err;
  const std::vector<std::string> entries = wait_for_entries(s, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::regex_match(entries[0], entry_pattern(500, "GET", "\"/getTasks\"")))
      << entries[0];
}

TEST(EngineService, AnswersOptionsStarOutsideTheLog) {
  workdir dir;
  service s(dir);
  const test_support::reply r =
      test_support::exchange("OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_FALSE(r.has_header("Content-Type"));
  EXPECT_EQ(test_support::post("/after", "").status, 404);
  const std::vector<std::string> entries = wait_for_entries(s, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("\"/after\""), std::string::npos);
}

TEST(EngineService, KeepsConnectionsAliveAndHonoursExpectContinue) {
  workdir dir;
  service s(dir);
  test_support::connection c;
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(c.read_reply().status, 404);
  }
  ASSERT_TRUE(
      c.send("POST /y HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
             "Content-Length: 4\r\n\r\n"));
  EXPECT_EQ(c.read_reply().status, 100);  // sent before the body was
  ASSERT_TRUE(c.send("body"));
  EXPECT_EQ(c.read_reply().status, 404);
  ASSERT_TRUE(c.send("GET /z HTTP/1.0\r\n\r\n"));
  (void)c.read_reply();
  EXPECT_TRUE(c.closed_by_peer());
}

TEST(EngineService, SurvivesBadInputAndServesTheNextConnection) {
  struct test_case {
    const char* name;
    std::string bytes;
    int want;  // 0: the connection may simply close
  };
  const test_case cases[] = {
      {"garbage", "\x01\x02\x03 nonsense\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"nul in target", "GET /\0 HTTP/1.1\r\nHost: l\r\n\r\n"s, 400},
      {"nul in header", "GET / HTTP/1.1\r\nHost: l\r\nX: \0\r\n\r\n"s, 400},
      {"invalid escape", "GET /%G0 HTTP/1.1\r\nHost: l\r\n\r\n", 400},
      {"bare lf", "GET / HTTP/1.1\nHost: l\n\n", 400},
      {"bare cr", "GET / HTTP/1.1\rHost: l\r\r", 400},
      {"length and chunked",
       "POST /login HTTP/1.1\r\nHost: l\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"bad length", "POST /login HTTP/1.1\r\nHost: l\r\nContent-Length: 1x\r\n\r\n", 400},
      {"oversized head",
       "GET / HTTP/1.1\r\nHost: l\r\n" +
           [] {
             std::string h;
             while (h.size() < (1u << 20) + 8192) {
               h += "X-Pad: " + std::string(8000, 'p') + "\r\n";
             }
             return h;
           }() +
           "\r\n",
       431},
      {"cut short", "GET / HTTP/1.1\r\nHo", 0},
  };
  workdir dir;
  service s(dir);
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      test_support::connection conn;
      ASSERT_TRUE(conn.connected());
      (void)conn.send(c.bytes);
      conn.shutdown_write();
      const test_support::reply r = conn.read_reply();
      if (c.want != 0) {
        EXPECT_EQ(r.status, c.want) << r.raw;
        EXPECT_EQ(r.header("Connection"), "close");
      }
      EXPECT_TRUE(conn.closed_by_peer());
    }
    EXPECT_EQ(test_support::post("/next", "").status, 404);
  }
  // Bad requests reach neither the router nor the log: one entry per "/next" only.
  const std::vector<std::string> entries = wait_for_entries(s, std::size(cases));
  EXPECT_EQ(entries.size(), std::size(cases));
  for (const std::string& e : entries) {
    EXPECT_NE(e.find("\"/next\""), std::string::npos) << e;
  }
}

// The descriptors the process `pid` has open, once that set has stopped changing (a connection
// thread may still be closing one).
std::set<int> settled_descriptors(pid_t pid) {
  const auto list = [pid] {
    std::set<int> used;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      used.insert(std::stoi(entry.path().filename().string()));
    }
    return used;
  };
  std::set<int> last = list();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::set<int> now = list();
    if (now == last) {
      break;
    }
    last = std::move(now);
  }
  return last;
}

// The lowest descriptor number the service `s` leaves free.
int lowest_free_descriptor(const service& s) {
  const std::set<int> used = settled_descriptors(s.pid());
  int free_fd = 0;
  while (used.contains(free_fd)) {
    ++free_fd;
  }
  return free_fd;
}

TEST(EngineService, RetriesAcceptWithAGrowingDelayWhenOutOfDescriptors) {
  workdir dir;
  service s(dir);
  test_support::connection first;
  ASSERT_TRUE(first.send("POST /a HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(first.read_reply().status, 404);
  // A limit of no descriptor at all: not even the one the service keeps in reserve, to answer
  // 503 when it runs out, makes room.
  rlimit saved{};
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  const rlimit tight{0, saved.rlim_max};
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  test_support::connection second;  // waits in the backlog while accepting fails
  ASSERT_TRUE(second.connected());
  const bool retried = s.wait_for_err("retrying in 20ms\n");
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  ASSERT_TRUE(retried) << s.err();
  ASSERT_TRUE(second.send("POST /b HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(second.read_reply().status, 404);
  const std::string err = s.err();
  const std::string line =
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d http: Accept error: accept tcp "
      "127\\.0\\.0\\.1:8080: "
      "accept4: Too many open files; retrying in ";
  EXPECT_TRUE(
      std::regex_search(err, std::regex("^" + line + "5ms\n" + line + "10ms\n" + line + "20ms\n")))
      << err;
}

// How often `text` occurs in `in`.
std::size_t occurrences(std::string_view in, std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = in.find(text); pos != std::string_view::npos;
       pos = in.find(text, pos + text.size())) {
    ++n;
  }
  return n;
}

// Waits (bounded by `limit`) until standard error holds `text` `count` times; gives whether it did.
bool wait_for_err_count(const service& s, std::string_view text, std::size_t count,
                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (occurrences(s.err(), text) < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Out of descriptors, every failed accept writes the accept error line and waits its doubling
// delay, up to 1 s, as any passing failure does; the descriptor kept in reserve only adds an
// answer, "503 Service Unavailable", for one waiting client per failure, so none is left
// waiting unanswered. No other line is written. A served client starts the delay over.
TEST(EngineService, WritesTheAcceptErrorLineOutOfDescriptorsAndAnswersOneClient503PerRetry) {
  workdir dir;
  service s(dir);
  const std::string request = "POST /b HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
  test_support::connection first;  // kept open, so that its descriptor stays taken
  ASSERT_TRUE(first.send(request));
  EXPECT_EQ(first.read_reply().status, 404);
  rlimit saved{};
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  // A limit at the lowest free descriptor number: no new descriptor can be made.
  const rlimit tight{static_cast<rlim_t>(lowest_free_descriptor(s)), saved.rlim_max};
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  // An accept already waiting when the limit fell may hold a number taken before: the first
  // client may still be served. Every one after it is refused.
  test_support::connection primer(std::chrono::seconds(5));
  ASSERT_TRUE(primer.send(request));
  const int primer_status = primer.read_reply().status;
  EXPECT_TRUE(primer_status == 404 || primer_status == 503) << primer_status;

  constexpr int waiting_count = 6;
  std::vector<std::unique_ptr<test_support::connection>> waiting;
  for (int i = 0; i < waiting_count; ++i) {
    waiting.push_back(std::make_unique<test_support::connection>(std::chrono::seconds(5)));
    ASSERT_TRUE(waiting.back()->send(request));
  }
  for (int i = 0; i < waiting_count; ++i) {
    SCOPED_TRACE(i);
    const test_support::reply r = waiting[i]->read_reply();
    EXPECT_EQ(r.status, 503) << r.raw;
    EXPECT_EQ(r.body, "503 Service Unavailable");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(waiting[i]->closed_by_peer());
  }
  // At most one 503 per failed accept, and each failed accept wrote its line first.
  const std::string line_end = "; retrying in ";
  EXPECT_GE(occurrences(s.err(), line_end), static_cast<std::size_t>(waiting_count)) << s.err();
  // The delay doubles up to 1 s and stays there.
  const bool capped = wait_for_err_count(s, "retrying in 1s\n", 2, std::chrono::seconds(8));
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  ASSERT_TRUE(capped) << s.err();
  EXPECT_EQ(test_support::post("/c", "").status, 404);

  // Out of descriptors again, after a served client: the delay starts over at 5 ms.
  const std::size_t lines_before = occurrences(s.err(), line_end);
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  test_support::connection again(std::chrono::seconds(5));
  ASSERT_TRUE(again.send(request));
  const int again_status = again.read_reply().status;
  EXPECT_TRUE(again_status == 404 || again_status == 503) << again_status;
  const bool restarted = wait_for_err_count(s, line_end, lines_before + 2, std::chrono::seconds(5));
  ASSERT_EQ(::prlimit(s.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  ASSERT_TRUE(restarted) << s.err();

  const std::string err = s.err();
  const std::string line =
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d http: Accept error: accept tcp "
      "127\\.0\\.0\\.1:8080: accept4: Too many open files; retrying in ";
  std::string first_run;
  for (const char* delay : {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms"}) {
    first_run += line + delay + "\n";
  }
  // Every line of standard error is an accept error line: the first run to the cap, lines of
  // 1s, then the second run from 5 ms.
  EXPECT_TRUE(std::regex_match(err, std::regex(first_run + "(" + line + "1s\n){2,}" + line +
                                               "5ms\n" + line + "10ms\n(" + line + "\\d+ms\n)*")))
      << err;
}

}  // namespace
