#include "page/page.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server/http_request.h"
#include "server/layers/recovery.h"
#include "server/layers/run_mode.h"
#include "test_support/capture.h"
#include "test_support/scratch_dir.h"

namespace page {
namespace {

namespace fs = std::filesystem;

// A temporary working directory with a page folder, entered for the life of the object (the
// page is loaded from "frontend" relative to the working directory).
class page_folder {
 public:
  page_folder() : previous_(fs::current_path()) {
    fs::create_directory(dir_.path() / "frontend");
    fs::current_path(dir_.path());
  }
  ~page_folder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    server::layers::set_mode(server::layers::run_mode::debug);
  }
  page_folder(const page_folder&) = delete;
  page_folder& operator=(const page_folder&) = delete;

  void write(const std::string& name, std::string_view text) const {
    (void)dir_.write("frontend/" + name, text);
  }

 private:
  fs::path previous_;
  test_support::scratch_dir dir_;  // removed after the working directory is left
};

// One GET "/" through serve_index_page over a socket pair: what the client side received, and
// the errors attached to the request.
struct served {
  std::string bytes;
  std::vector<server::attached_error> errors;
};

served serve() {
  // The handler writes to `fds[0]` and the client reads from `fds[1]`. Nothing reads until the
  // handler is done, so a reply has to fit in the socket buffer.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  served out;
  {
    server::http_request req;
    req.method(boost::beast::http::verb::get);
    req.target("/");
    server::reply_writer writer(fds[0], false, 1, server::connection_header::none);
    server::request_state ctx(req, writer);
    serve_index_page(ctx);
    EXPECT_TRUE(writer.finish());
    out.errors = ctx.errors;
  }
  ::close(fds[0]);
  // Closing the server end first is what gives the reader its end of stream.
  out.bytes = test_support::read_to_end(fds[1]);
  ::close(fds[1]);
  return out;
}

std::string body_of(const std::string& bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

TEST(IndexPage, SendsTheRenderedPageAsHtml) {
  page_folder dir;
  dir.write("index.html", "<!-- c --><p>a < b</p>");
  server::layers::set_mode(server::layers::run_mode::release);
  ASSERT_EQ(load_page_templates(), std::nullopt);
  const served s = serve();
  EXPECT_TRUE(s.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << s.bytes;
  EXPECT_NE(s.bytes.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  // The comment is dropped and the bare `<` becomes `&lt;`, which leaves 15 bytes.
  EXPECT_NE(s.bytes.find("Content-Length: 15\r\n"), std::string::npos) << s.bytes;
  EXPECT_EQ(body_of(s.bytes), "<p>a &lt; b</p>");
  EXPECT_TRUE(s.errors.empty());
}

TEST(IndexPage, AttachesAReportedErrorAndSendsAnEmptyPageWithoutIndex) {
  page_folder dir;
  // Another template lets loading succeed, so the missing index shows only while rendering, after
  // status 200 is set.
  dir.write("other.html", "<p>x</p>");
  server::layers::set_mode(server::layers::run_mode::release);
  ASSERT_EQ(load_page_templates(), std::nullopt);
  const served s = serve();
  EXPECT_TRUE(s.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << s.bytes;
  EXPECT_NE(s.bytes.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(s.bytes.find("Content-Length: 0\r\n"), std::string::npos) << s.bytes;
  EXPECT_EQ(body_of(s.bytes), "");
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].kind, server::error_kind::reported);
  EXPECT_EQ(s.errors[0].text, "html_template: no such template \"index.html\"");
}

TEST(IndexPage, ParsesAtStartOnlyInReleaseMode) {
  page_folder dir;
  dir.write("index.html", "<p>one</p>");
  server::layers::set_mode(server::layers::run_mode::release);
  ASSERT_EQ(load_page_templates(), std::nullopt);
  dir.write("index.html", "<p>two</p>");
  EXPECT_EQ(body_of(serve().bytes), "<p>one</p>");
}

TEST(IndexPage, ReparsesInDebugModeAndRaisesWhenThatFails) {
  page_folder dir;
  dir.write("index.html", "<p>one</p>");
  server::layers::set_mode(server::layers::run_mode::debug);
  ASSERT_EQ(load_page_templates(), std::nullopt);
  dir.write("index.html", "<p>two</p>");
  EXPECT_EQ(body_of(serve().bytes), "<p>two</p>");
  // An action cannot start with `<`, so the parse fails and the handler throws before it sets any
  // header.
  dir.write("index.html", "<p>{{</p>");
  try {
    (void)serve();
    ADD_FAILURE() << "no failure raised";
  } catch (const server::layers::handler_failure& f) {
    EXPECT_STREQ(f.what(),
                 "html_template: frontend/index.html:1: unrecognized character in action: '<'");
  }
}

TEST(IndexPage, GivesTheLoadErrorOfAFolderThatFailsAtStart) {
  page_folder dir;
  server::layers::set_mode(server::layers::run_mode::release);
  // The folder exists but is still empty. Both loads here fail before the run mode is looked at.
  EXPECT_EQ(load_page_templates(), "html_template: pattern matches no files: `frontend/*`");
  dir.write("index.html", "{{if .}}");
  EXPECT_EQ(load_page_templates(),
            "html_template: frontend/index.html:1: unexpected EOF: {{if}} has no {{end}}");
}

}  // namespace
}  // namespace page
