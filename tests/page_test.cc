// The front-end page against the real binary: loading the page folder at start, the template
// listing, GET "/" rendered through the template engine, and the failures after start.

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

using test_support::service;
using test_support::service_options;
using test_support::workdir;
using test_support::workdir_options;

// A test that expects the process to end during start passes false for wait_for_port, since the
// port then never opens.
service_options mode(const char* m, bool wait_for_port = true) {
  service_options o;
  o.mode = m;
  o.wait_for_port = wait_for_port;
  return o;
}

// The "<unset>" runs print the debug listing, as ListsTheTemplatesInDebugModeOnly shows, so a loop
// over both covers the debug and the release behaviour.
constexpr const char* both_modes[] = {"release", "<unset>"};

TEST(PageService, FailsToStartOnAPageFolderThatDoesNotLoad) {
  struct test_case {
    const char* name;
    void (*prepare)(const workdir&);
    const char* want;
  };
  const test_case cases[] = {
      {"missing folder",
       [](const workdir& d) { std::filesystem::remove_all(d.root() / "frontend"); },
       "html_template: pattern matches no files: `frontend/*`\n"},
      {"empty folder", [](const workdir&) {},
       "html_template: pattern matches no files: `frontend/*`\n"},
      {"subfolder",
       [](const workdir& d) {
         d.write("frontend/index.html", "<p>x</p>");
         std::filesystem::create_directory(d.root() / "frontend" / "images");
       },
       "html_template: read frontend/images: Is a directory\n"},
      {"stray open delimiter",
       [](const workdir& d) {
         d.write("frontend/a.css", "p{}");
         d.write("frontend/index.html", "<p>\nprice {{ 10\n");
       },
       "html_template: frontend/index.html:2: unclosed action\n"},
  };
  for (const test_case& c : cases) {
    for (const char* m : both_modes) {
      SCOPED_TRACE(std::string(c.name) + " in mode " + m);
      // An empty index_html leaves the page folder without files, so each case adds just what its
      // prepare step writes. That step must come before the service is constructed, because the
      // folder is read at start.
      workdir dir(workdir_options{.index_html = ""});
      c.prepare(dir);
      service s(dir, mode(m, false));
      EXPECT_EQ(s.wait_exit(), 2);
      // Only the beginning is compared, since more text may follow the message on standard error.
      EXPECT_TRUE(s.err().starts_with(c.want)) << s.err();
      EXPECT_EQ(s.out().find("Listening"), std::string::npos);
    }
  }
}

TEST(PageService, ListsTheTemplatesInDebugModeOnly) {
  {
    workdir dir;
    service s(dir, mode("<unset>"));
    // This line ends the start-up output, so once it is there the listings can be read from one
    // complete snapshot.
    ASSERT_TRUE(s.wait_for_out("Listening and serving HTTP"));
    const std::string out = s.out();
    // The count of 2 includes a template with an empty name, which gives the bare "- " line.
    const std::string listing = "[debug] Loaded HTML Templates (2): \n\t- \n\t- index.html\n\n";
    const size_t at = out.find(listing);
    ASSERT_NE(at, std::string::npos) << out;
    // A missing route line fails here as well, because npos is greater than any position found.
    EXPECT_LT(out.find("/getHistory"), at);
    // The route line for "/" has to begin exactly where the listing ends, so nothing may be
    // printed between them.
    EXPECT_EQ(out.find("[debug] GET    /  "), at + listing.size()) << out;
  }
  {
    workdir dir;
    // The pattern takes in dot files too. This one adds two names, its own and the "part" it
    // defines, which brings the count from 2 to 4.
    dir.write("frontend/.hidden", "{{define \"part\"}}p{{end}}");
    service s(dir, mode("<unset>"));
    ASSERT_TRUE(s.wait_for_out("Listening and serving HTTP"));
    EXPECT_NE(s.out().find("Loaded HTML Templates (4): \n\t- \n\t- .hidden\n\t- index.html\n\t- "
                           "part\n\n"),
              std::string::npos)
        << s.out();
  }
  {
    workdir dir;
    service s(dir, mode("release"));
    // The answered request proves that start is over, so the listing can no longer appear after
    // the check below.
    EXPECT_EQ(test_support::get("/").status, 200);
    EXPECT_EQ(s.out().find("Loaded HTML Templates"), std::string::npos);
  }
}

TEST(PageService, RendersThePageThroughTheEscaper) {
  const std::string page =
      "<!DOCTYPE html>\n<!-- build note -->\n<title>A < B</title>\n"
      "<script>let a = 1; // count\nlet b = /* two */ 2;</script>\n"
      "<style>p { /* x */ color: red }</style>\n"
      "{{define \"hello\"}}<p class=\"{{\"a\\\"b\"}}\">{{\"<hi>\"}}</p>{{end}}"
      "{{template \"hello\"}}{{if .}}never{{end}}{{.Missing}}\n";
  const std::string want =
      "<!DOCTYPE html>\n\n<title>A &lt; B</title>\n"
      "<script>let a = 1; \nlet b =   2;</script>\n"
      "<style>p {   color: red }</style>\n"
      "<p class=\"a&#34;b\">&lt;hi&gt;</p>\n";
  for (const char* m : both_modes) {
    SCOPED_TRACE(m);
    workdir dir(workdir_options{.index_html = page});
    service s(dir, mode(m));
    // In release mode both rounds use the page parsed at start, so the second shows that an
    // earlier rendering does not change the next one, for instance by escaping twice.
    for (int round = 0; round < 2; ++round) {
      const test_support::reply r = test_support::get("/");
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(r.header("Content-Length"), std::to_string(want.size()));
      EXPECT_EQ(r.body, want);
    }
    // The log entry may arrive after the reply, so the test waits for one before it checks that no
    // error was logged.
    ASSERT_TRUE(s.wait_for_out("\"/\"\n"));
    EXPECT_EQ(s.out().find("Error #"), std::string::npos) << s.out();
  }
}

TEST(PageService, AnswersRenderingFailuresWithWhatWasWrittenAndALoggedError) {
  struct test_case {
    const char* name;
    const char* file;
    const char* text;
    const char* want_body;
    const char* want_error;
  };
  // A page that ends inside a tag is refused before any output, so its body is empty. The failing
  // `len` is met only while rendering, when the first line has already been written, and that line
  // stays in the reply.
  const test_case cases[] = {
      {"no index.html", "frontend/other.html", "<p>other</p>", "",
       "Error #01: html_template: no such template \"index.html\"\n"},
      {"page ends inside a tag", "frontend/index.html", "<p>ok</p><img src=\"x\"", "",
       "Error #01: html_template: index.html: ends in a non-text context: inside a tag\n"},
      {"failing action after output", "frontend/index.html", "<p>ok</p>\n{{len 5}}<p>no</p>",
       "<p>ok</p>\n",
       "Error #01: html_template: index.html:2: error calling len: len of type int\n"},
  };
  for (const test_case& c : cases) {
    for (const char* m : both_modes) {
      SCOPED_TRACE(std::string(c.name) + " in mode " + m);
      // The folder starts empty and gets a single file. Even the case without index.html needs
      // one, or the pattern would match nothing and the service would not start.
      workdir dir(workdir_options{.index_html = ""});
      dir.write(c.file, c.text);
      service s(dir, mode(m));
      const test_support::reply r = test_support::get("/");
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
      // The length counts only what was written before the failure: 0, 0 and 10 bytes for the
      // three cases.
      EXPECT_EQ(r.header("Content-Length"), std::to_string(std::string_view(c.want_body).size()));
      EXPECT_EQ(r.body, c.want_body);
      EXPECT_TRUE(s.wait_for_out(c.want_error)) << s.out();
      // The entry itself comes first and carries the status 200.
      const std::string out = s.out();
      const size_t error_at = out.find(c.want_error);
      ASSERT_NE(error_at, std::string::npos);
      // Searching backwards from the error finds the nearest entry before it. The text between the
      // two must end with the quoted path and a newline, so the error follows its own entry
      // directly.
      const size_t entry_at = out.rfind("[access] ", error_at);
      ASSERT_NE(entry_at, std::string::npos);
      const std::string entry = out.substr(entry_at, error_at - entry_at);
      EXPECT_NE(entry.find(" 200 "), std::string::npos) << entry;
      EXPECT_TRUE(entry.ends_with("\"/\"\n")) << entry;
      EXPECT_EQ(s.err(), "");
    }
  }
}

TEST(PageService, ReparsesThePageFolderForEveryRenderingInDebugMode) {
  workdir dir(workdir_options{.index_html = "<p>one</p>"});
  service s(dir, mode("<unset>"));
  EXPECT_EQ(test_support::get("/").body, "<p>one</p>");

  dir.write("frontend/index.html", "<p>two</p>");
  EXPECT_EQ(test_support::get("/").body, "<p>two</p>");

  // A page that does not parse gives 500 without a body and reports on standard error, unlike a
  // failure while rendering, which keeps status 200 and goes to the access log.
  dir.write("frontend/index.html", "<p>{{ broken\n");
  test_support::reply broken = test_support::get("/");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "");
  EXPECT_FALSE(broken.has_header("Content-Type"));
  EXPECT_TRUE(s.wait_for_err("html_template: frontend/index.html:1: unclosed action")) << s.err();

  std::filesystem::create_directory(dir.root() / "frontend" / "new-folder");
  EXPECT_EQ(test_support::get("/").status, 500);
  // The subfolder has to go before the page is mended, since a folder matched by the pattern fails
  // the load.
  std::filesystem::remove(dir.root() / "frontend" / "new-folder");

  dir.write("frontend/index.html", "<p>mended</p>");
  const test_support::reply mended = test_support::get("/");
  EXPECT_EQ(mended.status, 200);
  EXPECT_EQ(mended.body, "<p>mended</p>");
  EXPECT_TRUE(s.wait_for_out("[access] ")) << s.out();
}

TEST(PageService, KeepsThePageParsedAtStartInReleaseMode) {
  workdir dir(workdir_options{.index_html = "<p>one</p>"});
  service s(dir, mode("release"));
  EXPECT_EQ(test_support::get("/").body, "<p>one</p>");
  // The new text is broken on purpose: if release mode parsed the folder again, the reply could
  // not stay the same.
  dir.write("frontend/index.html", "<p>{{ broken\n");
  const test_support::reply r = test_support::get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>one</p>");
  EXPECT_EQ(s.out().find("Error #"), std::string::npos) << s.out();
}

TEST(PageServiceConcurrency, RendersConcurrentFirstRequestsAlike) {
  // The same cell is rendered twice with different data, and each value lands in an attribute and
  // in text. In the script, the string keeps its quotes as a JavaScript literal.
  const std::string page =
      "{{define \"cell\"}}<td title=\"{{.}}\">{{.}}</td>{{end}}<table><tr>"
      "{{template \"cell\" \"a<b\"}}{{template \"cell\" \"c&d\"}}</tr></table>"
      "<script>let x = {{\"y\"}}; // note\n</script>";
  const std::string want =
      "<table><tr><td title=\"a&lt;b\">a&lt;b</td><td title=\"c&amp;d\">c&amp;d</td></tr>"
      "</table><script>let x = \"y\"; \n</script>";
  for (const char* m : both_modes) {
    SCOPED_TRACE(m);
    workdir dir(workdir_options{.index_html = page});
    service s(dir, mode(m));
    // Every connection is open before any request goes, so the first renderings meet.
    constexpr int clients = 8;
    std::vector<std::unique_ptr<test_support::connection>> conns;
    for (int k = 0; k < clients; ++k) {
      conns.push_back(std::make_unique<test_support::connection>());
      // A failed assertion returns from the test, which is harmless here because no thread has
      // been started yet.
      ASSERT_TRUE(conns.back()->connected());
    }
    // The count must equal the number of threads: each arrives once, and with fewer arrivals all
    // would wait forever.
    std::latch start(clients);
    // Sized in advance, so each thread writes only its own element and needs no lock.
    std::vector<test_support::reply> replies(clients);
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k) {
      // The index is captured by value because the loop changes it; the rest is captured by
      // reference and outlives the threads, which are joined below.
      threads.emplace_back([&, k] {
        start.arrive_and_wait();
        conns[k]->send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        replies[k] = conns[k]->read_reply();
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
    // The replies are checked after the joins and on the test's own thread, where SCOPED_TRACE
    // applies.
    for (const test_support::reply& r : replies) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, want);
    }
  }
}

}  // namespace
