/*
 * Drives the file server and the static mount through real replies: a request is built in memory,
 * the handler writes to one end of a socket pair, and the bytes read at the other end are parsed
 * back into status, headers and body. Most tests make a scratch folder, send requests through the
 * helpers and compare the parsed reply. Files are given fixed modification times where dates
 * matter, so the expected header text is exact.
 */
#include "static_files/file_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/http_request.h"
#include "static_files/static_mount.h"
#include "test_support/capture.h"
#include "test_support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using test_support::scratch_dir;

struct reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // one value per name, as this server sends them
  std::string body;
  // An absent header gives nothing rather than an empty string, so a test can tell a header that
  // was removed from one sent empty.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// Splits the raw reply at its first empty line. No body decoding is done, so the body compared in
// the tests is exactly what was written after the head.
reply parse(const std::string& wire) {
  reply r;
  const size_t end = wire.find("\r\n\r\n");
  // The fatal form of the check returns no value and cannot be used in a function that returns
  // one, so the failure is recorded here and a reply with status 0 is returned.
  EXPECT_NE(end, std::string::npos) << wire;
  if (end == std::string::npos) {
    return r;
  }
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at offset 9.
  r.status = std::stoi(wire.substr(9, 3));
  size_t at = wire.find("\r\n") + 2;
  // `end` is where the last header line stops, so after that line `at` is `end` + 2 and the loop
  // is over.
  while (at < end) {
    const size_t line_end = wire.find("\r\n", at);
    const std::string line = wire.substr(at, line_end - at);
    const size_t colon = line.find(": ");
    r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = line_end + 2;
  }
  r.body = wire.substr(end + 4);
  return r;
}

struct request_options {
  std::vector<std::pair<http::field, std::string>> headers{};
  std::string query{};
  bool head = false;
};

// Runs `fn` for one request over a socket pair, as a connection would, and parses the reply.
reply run(const std::function<void(server::request_state&)>& fn, const request_options& options) {
  // Not a concurrency test: the reader only drains the socket, so that writes go on.
  int fds[2];
  // The server side writes to fds[0]; fds[1] plays the client.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::string wire;
  // Without a reader running alongside, a body larger than the socket's buffer would block the
  // writer for good.
  std::thread reader([&] { wire = test_support::read_to_end(fds[1]); });
  {
    // The target is always "/", since the path under test reaches the handler by another way: as
    // an argument of serve_file or in `ctx.filepath`. 11 means HTTP/1.1.
    server::http_request req(options.head ? http::verb::head : http::verb::get, "/", 11);
    for (const auto& [name, value] : options.headers) {
      req.set(name, value);
    }
    server::reply_writer writer(fds[0], options.head, 1, server::connection_header::none);
    server::request_state ctx(req, writer);
    ctx.query = options.query;
    fn(ctx);
    EXPECT_TRUE(writer.finish());
    ::shutdown(fds[0], SHUT_WR);
  }
  // The shutdown of the writing side gives the reader its end of stream. `wire` belongs to the
  // reader thread until this join, so it must not be parsed earlier.
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return parse(wire);
}

// Calls the file server directly, without the mount's own check, so failures to open show the file
// server's text reply.
reply serve(const scratch_dir& dir, std::string_view path, const request_options& options = {}) {
  return run(
      [&](server::request_state& ctx) { static_files::serve_file(ctx, dir.path().string(), path); },
      options);
}

// Sets the access time and the modification time alike; the second entry is the modification time.
// A failed assertion leaves only this helper, and the calling test goes on.
void set_mtime(const scratch_dir& dir, const std::string& name, std::time_t seconds, long nanos) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.file("") + name).c_str(), times, 0), 0);
}

TEST(FileServerFailures, MapEachCauseToItsText) {
  struct test_case {
    int error;
    int status;
    std::string_view text;
  };
  const test_case cases[] = {
      {ENOENT, 404, "404 page not found"},
      {ENOTDIR, 404, "404 page not found"},
      {EACCES, 403, "403 Forbidden"},
      {EPERM, 403, "403 Forbidden"},
      {ELOOP, 500, "500 Internal Server Error"},
      {EIO, 500, "500 Internal Server Error"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.error);
    const static_files::failure_reply got = static_files::reply_for_error(c.error);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.text, c.text);
  }
}

TEST(FileServer, FileGoneAfterTheCheckGetsATextReply) {
  const scratch_dir dir;
  const reply r = serve(dir, "/gone.js");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  // The open fails before any metadata is known, so there is no time to send.
  EXPECT_FALSE(r.header("Last-Modified"));
}

TEST(FileServer, MountAnswersAnUnopenablePathWithAnEmpty404) {
  const scratch_dir dir;
  dir.write("app.js", "x");
  const server::handler mount = static_files::static_mount("/scripts", dir.path().string());
  // The length 8 counts the NUL after the seven characters of "/app.js"; without it the string
  // would name the existing file and be served.
  const std::string unopenable[] = {"/missing.js", "/app.js/x", std::string("/app.js\0", 8)};
  for (const std::string& path : unopenable) {
    SCOPED_TRACE(path);
    const reply r = run(
        [&](server::request_state& ctx) {
          ctx.filepath = path;
          mount(ctx);
        },
        {});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("Content-Type"));
  }
  // A path that does open, through the same mount, shows that the 404 replies above come from the
  // paths and not from the mount's setup.
  const reply found = run(
      [&](server::request_state& ctx) {
        ctx.filepath = "/app.js";
        mount(ctx);
      },
      {});
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, "x");
}

// A FIFO would block its connection at the open until a writer came, and a device is not a file
// to serve: both are answered at once as a file that cannot be opened, by the mount's check and
// by the file server.
TEST(FileServer, ServesRegularFilesOnly) {
  const scratch_dir dir;
  ASSERT_EQ(::mkfifo((dir.file("fifo.js")).c_str(), 0600), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string data(600, 'a');  // more than the sniffer reads, so a read would not wait
  ASSERT_EQ(::write(pipe_fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Opening this link would not wait, as the pipe's write end is held open here and data is ready.
  // Only the check of the file type can refuse it.
  fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_fds[0]), dir.file("stream"));
  fs::create_symlink("/dev/zero", dir.file("zero"));
  fs::create_directory(dir.file("lib"));
  // The index cannot be opened, so the server keeps the folder's own metadata and answers with the
  // empty listing.
  ASSERT_EQ(::mkfifo((dir.file("lib/index.html")).c_str(), 0600), 0);
  const server::handler mount = static_files::static_mount("/scripts", dir.path().string());
  for (const std::string path : {"/fifo.js", "/stream", "/zero"}) {
    SCOPED_TRACE(path);
    const reply checked = run(
        [&](server::request_state& ctx) {
          ctx.filepath = path;
          mount(ctx);
        },
        {});
    EXPECT_EQ(checked.status, 404);
    EXPECT_EQ(checked.body, "");
    const reply served = serve(dir, path);
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(served.body, "404 page not found\n");
  }
  // A FIFO in place of a folder's index leaves the folder without one.
  const reply listing = serve(dir, "/lib/");
  EXPECT_EQ(listing.status, 404);
  EXPECT_EQ(listing.body, "<pre>\n</pre>\n");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(FileServer, SniffedFileIsSentWholeFromItsStart) {
  const scratch_dir dir;
  // The name has no extension, so the type must come from the content. The 0x01 bytes count as
  // binary, so without the signature match the type would be "application/octet-stream". At 1008
  // bytes the file is also longer than what the sniffer reads.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, '\x01');
  dir.write("picture", png);
  const reply r = serve(dir, "/picture");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(png.size()));
  EXPECT_EQ(r.body, png);
}

TEST(FileServer, EpochTimeSendsNoLastModifiedAndIsNeverCompared) {
  const scratch_dir dir;
  dir.write("old.js", "old");
  // A modification time of zero counts as unknown. The 1994 date sent below is later than 1970, so
  // a comparison would give 304 instead of the file.
  set_mtime(dir, "old.js", 0, 0);
  const reply plain = serve(dir, "/old.js");
  EXPECT_EQ(plain.status, 200);
  EXPECT_FALSE(plain.header("Last-Modified"));
  const reply conditional =
      serve(dir, "/old.js",
            {.headers = {{http::field::if_modified_since, "Sun, 06 Nov 1994 08:49:37 GMT"}}});
  EXPECT_EQ(conditional.status, 200);
  EXPECT_EQ(conditional.body, "old");

  // The fraction is dropped, not rounded: one nanosecond short of the next second still gives
  // 08:49:37.
  set_mtime(dir, "old.js", 784111777, 999999999);
  const reply known = serve(dir, "/old.js");
  EXPECT_EQ(known.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(FileServer, SeveralRangesMakeAMultipartBody) {
  const scratch_dir dir;
  dir.write("data.js", "0123456789abcdefghij");
  // Of 20 bytes, "-3" asks for the last three, 17 to 19. The ranges add up to 2 + 3 + 2 = 7 bytes,
  // within the file's size, so they are honoured, and in the order asked for.
  const request_options options{.headers = {{http::field::range, "bytes=0-1,-3,10-11"}}};
  const reply r = serve(dir, "/data.js", options);
  ASSERT_EQ(r.status, 206);
  const std::string type = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  EXPECT_GE(boundary.size(), 16u);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.header("Content-Range"));

  // The type comes from the ".js" extension and is repeated in each part; the reply's own
  // Content-Type carries the boundary instead.
  const std::string part_head = "Content-Type: text/javascript; charset=utf-8\r\nContent-Range: ";
  const std::string want = "--" + boundary + "\r\n" + part_head + "bytes 0-1/20\r\n\r\n01" +
                           "\r\n--" + boundary + "\r\n" + part_head + "bytes 17-19/20\r\n\r\nhij" +
                           "\r\n--" + boundary + "\r\n" + part_head + "bytes 10-11/20\r\n\r\nab" +
                           "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, want);

  // The boundary is drawn anew for each reply, and Content-Type holds it, so two equal requests
  // differ there.
  const reply again = serve(dir, "/data.js", options);
  EXPECT_NE(again.header("Content-Type"), r.header("Content-Type"));

  // The boundary differs here too, but its length is fixed, so the announced length must equal
  // that of the GET reply.
  const reply head = serve(dir, "/data.js", {.headers = options.headers, .head = true});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), r.header("Content-Length"));
  EXPECT_EQ(head.body, "");
}

// The parts are streamed one after another: what the head announced is what the body holds,
// part by part, however many ranges there are.
TEST(FileServer, ManyRangesAreStreamedAsAnnounced) {
  const scratch_dir dir;
  std::string data;
  for (int i = 0; i < 4000; ++i) {
    data.push_back(static_cast<char>('a' + i % 26));
  }
  dir.write("data.js", data);
  std::string header = "bytes=";
  for (int i = 0; i < 1000; ++i) {
    // Each range takes two bytes and skips one: 0-1, 3-4, up to 2997-2998. The 2000 bytes asked
    // for stay below the file's 4000, otherwise the ranges would be dropped and the file sent
    // whole.
    header += (i == 0 ? "" : ",") + std::to_string(3 * i) + "-" + std::to_string(3 * i + 1);
  }
  const reply r = serve(dir, "/data.js", {.headers = {{http::field::range, header}}});
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  const std::string boundary =
      r.header("Content-Type")
          .value_or("")
          .substr(std::string_view("multipart/byteranges; boundary=").size());
  std::string want;
  for (int i = 0; i < 1000; ++i) {
    want += (i == 0 ? "--" : "\r\n--") + boundary +
            "\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Range: bytes " +
            std::to_string(3 * i) + "-" + std::to_string(3 * i + 1) + "/4000\r\n\r\n" +
            data.substr(3 * i, 2);
  }
  want += "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, want);
}

TEST(FileServer, RangesAskingForMoreThanTheFileAreIgnored) {
  const scratch_dir dir;
  dir.write("data.js", "0123456789");
  // The two ranges overlap and ask for 8 + 8 = 16 bytes of a 10-byte file, so the header is
  // ignored and the reply is a plain 200.
  const reply r = serve(dir, "/data.js", {.headers = {{http::field::range, "bytes=0-7,2-9"}}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_FALSE(r.header("Content-Range"));
}

TEST(FileServer, FolderListingIsEmptyAndHonoursIfModifiedSince) {
  const scratch_dir dir;
  fs::create_directory(dir.file("lib"));
  // The time is set after the folder is made, and nothing is added to it later, since a new entry
  // would change its modification time.
  set_mtime(dir, "lib", 784111777, 0);
  const reply r = serve(dir, "/lib/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "<pre>\n</pre>\n");
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");

  // The date is compared before the listing is written, so an equal time gives 304 in place of the
  // 404. One second earlier, below, brings the listing back.
  const reply same =
      serve(dir, "/lib/",
            {.headers = {{http::field::if_modified_since, "Sun, 06 Nov 1994 08:49:37 GMT"}}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_FALSE(same.header("Content-Type"));
  const reply older =
      serve(dir, "/lib/",
            {.headers = {{http::field::if_modified_since, "Sun, 06 Nov 1994 08:49:36 GMT"}}});
  EXPECT_EQ(older.status, 404);
  EXPECT_EQ(older.body, "<pre>\n</pre>\n");
}

TEST(FileServer, RedirectTargetsAreEscapedAndKeepTheQuery) {
  const scratch_dir dir;
  fs::create_directories(dir.file("my lib?"));
  dir.write("a b.js", "x");
  struct test_case {
    std::string_view path;
    std::string query;
    std::string_view location;
  };
  // The "index.html" rows need no such file, since that redirect is decided from the name before
  // anything is opened. A folder gains a slash and a file loses it. For "/a b.js/./" the name
  // comes from the cleaned path, as the raw one ends in ".". The query is appended as it came,
  // while the element is escaped, so "?" in "my lib?" becomes %3F and does not start a query.
  const test_case cases[] = {
      {"/index.html", "", "./"},         {"/sub/index.html", "x=1", "./?x=1"},
      {"/my lib?", "", "my%20lib%3F/"},  {"/a b.js/", "v=2&w", "../a%20b.js?v=2&w"},
      {"/a b.js/./", "", "../a%20b.js"}, {"/my lib?/../a b.js/", "", "../a%20b.js"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.path);
    const reply r = serve(dir, c.path, {.query = c.query});
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("Location"), c.location);
    EXPECT_FALSE(r.header("Content-Type"));
    EXPECT_EQ(r.body, "");
  }
}

}  // namespace
