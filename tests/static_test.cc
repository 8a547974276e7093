// The static folders against the real binary: which requests reach a folder, the redirects and
// not-found replies, traversal attempts, conditional requests, byte ranges, content types and
// HEAD, as the wire shows them.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

using test_support::header_list;
using test_support::reply;
using test_support::service;
using test_support::workdir;

// 08:49:37 GMT on 6 November 1994 and the seconds around it, for files of a known time.
constexpr std::time_t file_time = 784111777;
// One second either side of the file's time is the smallest step an HTTP date can express, so
// these catch a comparison that is off by one.
constexpr std::string_view at_time = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view before_time = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view after_time = "Sun, 06 Nov 1994 08:49:38 GMT";

// Sets access and modification time a quarter of a second past the full second. HTTP dates carry
// whole seconds, so the service must drop the fraction: otherwise the file would look newer than
// its own Last-Modified. A failed assertion here leaves only this helper, not the calling test.
void set_mtime(const workdir& dir, const std::string& relative, std::time_t seconds) {
  const timespec times[2] = {{seconds, 250000000}, {seconds, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.root() / relative).c_str(), times, 0), 0);
}

// The letters A to Z over and over, so a byte gives away its offset: 0 is 'A', 26 is 'A' again, 90
// is 'M' and 99 is 'V'. A range shifted by a few bytes therefore shows in the body.
std::string hundred_bytes() {
  std::string out;
  for (int i = 0; i < 100; ++i) {
    out.push_back(static_cast<char>('A' + i % 26));
  }
  return out;
}

// The folders every test here serves.
void lay_out(const workdir& dir) {
  dir.write("scripts/app.js", "console.log('app');\n");
  dir.write("scripts/lib/index.html", "<p>lib index</p>\n");
  dir.write("scripts/lib/util.js", "export const x = 1;\n");
  // Keeps the folder in existence without giving it an index.html.
  dir.write("scripts/empty/.keep", "");
  dir.write("scripts/data.txt", hundred_bytes());
  dir.write("scripts/nothing.txt", "");
  dir.write("scripts/UPPER.JS", "upper();\n");
  dir.write("scripts/notes", "just some words\n");
  // The length is given because the text holds NUL bytes, at which a string built from the bare
  // literal would end. It counts 8 + 4 + 4 = 16 bytes; the same goes for the 5 of blob below.
  dir.write("scripts/picture", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16));
  // The leading blanks are deliberate: the type must still be recognised from the markup behind
  // them.
  dir.write("scripts/page", "  <!DOCTYPE html><title>x</title>");
  dir.write("scripts/blob", std::string("\x01\x02\x03\x00\xff", 5));
  dir.write("scripts/style.css", "body { color: red; }\n");
  dir.write("secret.txt", "outside both folders\n");
  dir.write("frontend/about.txt", "about the page\n");
}

TEST(StaticFolders, RedirectsNotFoundAndListings) {
  workdir dir;
  lay_out(dir);
  service s(dir);

  struct test_case {
    std::string_view method;
    std::string_view target;
    int status;
    std::optional<std::string_view> location;  // absent: no Location header
    std::string_view body;
    std::optional<std::string_view> type;  // absent: no Content-Type header
  };
  // The body for a folder without an index.html. It comes with status 404 and names no files, not
  // even those in /scripts/, and it tells such a folder from a missing file, whose body is empty.
  constexpr std::string_view listing = "<pre>\n</pre>\n";
  constexpr std::string_view html = "text/html; charset=utf-8";
  // Locations are relative to the requested path: "lib/" from /scripts/lib leads to /scripts/lib/,
  // and "../app.js" from /scripts/app.js/ leads back to /scripts/app.js. The query is carried
  // along. An index.html redirects to its folder only if it exists, so the one under
  // /scripts/missing/ is a plain 404.
  const test_case cases[] = {
      {"GET", "/index.html", 301, "./", "", std::nullopt},
      {"GET", "/index.html?x=1", 301, "./?x=1", "", std::nullopt},
      {"HEAD", "/index.html", 301, "./", "", std::nullopt},
      {"GET", "/scripts/lib/index.html", 301, "./", "", std::nullopt},
      {"GET", "/scripts/lib", 301, "lib/", "", std::nullopt},
      {"GET", "/scripts/lib?v=2", 301, "lib/?v=2", "", std::nullopt},
      {"GET", "/scripts/app.js/", 301, "../app.js", "", std::nullopt},
      {"GET", "/scripts/app.js/?a=b", 301, "../app.js?a=b", "", std::nullopt},
      {"GET", "/scripts/app.js/./", 301, "../app.js", "", std::nullopt},
      {"GET", "/scripts/lib/util.js/", 301, "../util.js", "", std::nullopt},
      {"GET", "/about.txt/", 301, "../about.txt", "", std::nullopt},
      {"GET", "/scripts/lib/", 200, std::nullopt, "<p>lib index</p>\n", html},
      {"GET", "/scripts/", 404, std::nullopt, listing, html},
      {"GET", "/scripts/empty/", 404, std::nullopt, listing, html},
      {"GET", "/scripts//empty//", 404, std::nullopt, listing, html},
      {"GET", "/missing.js", 404, std::nullopt, "", std::nullopt},
      {"GET", "/scripts/missing.js", 404, std::nullopt, "", std::nullopt},
      {"GET", "/scripts/missing/index.html", 404, std::nullopt, "", std::nullopt},
      {"GET", "/scripts/app.js/more", 404, std::nullopt, "", std::nullopt},
      {"GET", "/scripts", 404, std::nullopt, "", std::nullopt},
      {"GET", "/getTasks/", 404, std::nullopt, "", std::nullopt},
      {"GET", "/about.txt", 200, std::nullopt, "about the page\n", "text/plain; charset=utf-8"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const bool is_head = c.method == "HEAD";
    const reply r = is_head ? test_support::head(c.target) : test_support::get(c.target);
    EXPECT_EQ(r.status, c.status);
    // Both sides are optionals, so a row without a location also fails when the reply has an
    // unwanted one. The type is compared the same way.
    EXPECT_EQ(r.header("Location"),
              c.location ? std::optional<std::string>(*c.location) : std::nullopt);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"),
              c.type ? std::optional<std::string>(*c.type) : std::nullopt);
    if (!is_head) {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    }
    EXPECT_FALSE(r.has_header("ETag"));
  }

  // Other methods never reach a folder, even for a file that is there.
  const reply post = test_support::post("/scripts/app.js", "");
  EXPECT_EQ(post.status, 404);
  EXPECT_NE(post.body, "console.log('app');\n");

  // The request log shows the 404 of a file in neither folder.
  ASSERT_TRUE(s.wait_for_out("\"/scripts/missing.js\"")) << s.out();
  const std::string out = s.out();
  // The opening quote keeps this from matching inside "/scripts/missing.js". That later request is
  // the one waited for, so the entry of this earlier one is already in the output.
  const size_t quoted = out.find("\"/missing.js\"");
  ASSERT_NE(quoted, std::string::npos) << out;
  // If no newline comes before the entry, npos + 1 wraps to 0 and the line begins at the start of
  // the output.
  const size_t line_start = out.rfind('\n', quoted) + 1;
  const std::string line = out.substr(line_start, quoted - line_start);
  EXPECT_NE(line.find("| 404 |"), std::string::npos) << line;
  EXPECT_NE(line.find("| GET "), std::string::npos) << line;
}

// GET of the same path renders the template, but HEAD is answered from the file on disk, so the
// length is that of the unrendered text and the file headers are present.
TEST(StaticFolders, HeadOfTheRootServesTheRawIndexFile) {
  workdir dir;
  service s(dir);
  const std::string raw = test_support::read_file(dir.root() / "frontend" / "index.html");
  ASSERT_FALSE(raw.empty());
  const reply r = test_support::exchange("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n", true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(raw.size()));
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(r.has_header("Last-Modified"));
  EXPECT_EQ(r.raw.substr(r.raw.find("\r\n\r\n") + 4), "");  // nothing after the head
}

// The service starts without the folder, and even /scripts/ itself gives an empty 404 here instead
// of the empty listing.
TEST(StaticFolders, MissingScriptFolderAnswers404) {
  workdir dir;
  std::filesystem::remove_all(dir.root() / "scripts");
  service s(dir);
  for (const std::string_view target : {"/scripts/", "/scripts/app.js", "/scripts/lib/"}) {
    SCOPED_TRACE(target);
    const reply r = test_support::get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
  }
}

TEST(StaticFolders, TraversalNeverLeavesTheFolder) {
  workdir dir;
  lay_out(dir);
  // Mirrors the name of the real page folder inside the script folder, so a path that climbs and
  // then enters "frontend" shows by its answer which of the two it reached.
  dir.write("scripts/frontend/inside.txt", "inside the script folder\n");
  service s(dir);
  struct test_case {
    std::string_view target;
    int status;
    std::string_view body;
  };
  // A ".." at the top of the folder is dropped, not followed. So /scripts/../frontend/inside.txt
  // becomes frontend/inside.txt within scripts and is served, while the same path to index.html is
  // a 404, although the real page folder has that file. Escapes are decoded before this, so %2f
  // separates folders like a slash. A NUL must not cut the name short, or /about.txt%00 would
  // serve about.txt.
  const test_case cases[] = {
      {"/scripts/../frontend/index.html", 404, ""},
      {"/scripts/../secret.txt", 404, ""},
      {"/scripts/%2e%2e/secret.txt", 404, ""},
      {"/scripts/%2E%2E%2Fsecret.txt", 404, ""},
      {"/scripts/..%2f..%2fsecret.txt", 404, ""},
      {"/scripts/lib/../../../secret.txt", 404, ""},
      {"/../secret.txt", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/..%2fsecret.txt", 404, ""},
      {"/%2e%2e%2f%2e%2e%2fetc%2fpasswd", 404, ""},
      {"/scripts/..%5csecret.txt", 404, ""},
      {"/scripts/app.js%00.png", 404, ""},
      {"/scripts/%00", 404, ""},
      {"/about.txt%00", 404, ""},
      // What stays inside is served: the path is cleaned within the folder.
      {"/scripts/../frontend/inside.txt", 200, "inside the script folder\n"},
      {"/scripts/lib%2futil.js", 200, "export const x = 1;\n"},
      {"/scripts/lib/../app.js", 200, "console.log('app');\n"},
      {"/scripts/%2e/app.js", 200, "console.log('app');\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.target);
    const reply r = test_support::get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(StaticFolders, ConditionalHeadersInTheirOrder) {
  workdir dir;
  lay_out(dir);
  // A fixed time makes the dates in the table exact. It is set before the first request, and every
  // reply below must repeat it as Last-Modified.
  set_mtime(dir, "scripts/app.js", file_time);
  service s(dir);
  const std::string file = "console.log('app');\n";
  struct test_case {
    const char* name;
    header_list headers;
    int status;
    std::string_view body;
  };
  const std::string at(at_time);
  const std::string before(before_time);
  const std::string after(after_time);
  // The files have no ETag, so a quoted tag never matches: If-Match then gives 412, and
  // If-None-Match lets the file through. "*" matches any file that exists. A tag header takes
  // precedence over its date counterpart, and a date that does not parse is ignored. If-Range
  // wants the exact time, so a later date sends the whole file, whereas If-Modified-Since accepts
  // a later one and answers 304.
  const test_case cases[] = {
      {"none", {}, 200, file},
      {"if-modified-since equal", {{"If-Modified-Since", at}}, 304, ""},
      {"if-modified-since later", {{"If-Modified-Since", after}}, 304, ""},
      {"if-modified-since earlier", {{"If-Modified-Since", before}}, 200, file},
      {"if-modified-since rfc 850",
       {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}},
       304,
       ""},
      {"if-modified-since asctime", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304, ""},
      {"if-modified-since unparsable", {{"If-Modified-Since", "06/11/1994"}}, 200, file},
      {"if-unmodified-since equal", {{"If-Unmodified-Since", at}}, 200, file},
      {"if-unmodified-since earlier", {{"If-Unmodified-Since", before}}, 412, ""},
      {"if-unmodified-since unparsable", {{"If-Unmodified-Since", "never"}}, 200, file},
      {"if-match star", {{"If-Match", "*"}}, 200, file},
      {"if-match tag", {{"If-Match", "\"abc\""}}, 412, ""},
      {"if-match star wins over if-unmodified-since",
       {{"If-Match", "*"}, {"If-Unmodified-Since", before}},
       200,
       file},
      {"if-none-match star", {{"If-None-Match", "*"}}, 304, ""},
      {"if-none-match tag", {{"If-None-Match", "\"abc\""}}, 200, file},
      {"if-none-match tag hides if-modified-since",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", at}},
       200,
       file},
      {"412 before 304", {{"If-Match", "\"abc\""}, {"If-None-Match", "*"}}, 412, ""},
      {"304 before the range", {{"If-Modified-Since", at}, {"Range", "bytes=0-0"}}, 304, ""},
      {"if-range equal keeps the range",
       {{"If-Range", at}, {"Range", "bytes=0-6"}},
       206,
       "console"},
      {"if-range earlier sends the whole file",
       {{"If-Range", before}, {"Range", "bytes=0-6"}},
       200,
       file},
      {"if-range later sends the whole file",
       {{"If-Range", after}, {"Range", "bytes=0-6"}},
       200,
       file},
      {"if-range tag sends the whole file",
       {{"If-Range", "\"abc\""}, {"Range", "bytes=0-6"}},
       200,
       file},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const reply r = test_support::get("/scripts/app.js", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Holds for every row, so the 304 and 412 replies carry the file's time as well.
    EXPECT_EQ(r.header("Last-Modified"), at);
    EXPECT_FALSE(r.has_header("ETag"));
    // A 304 has neither type nor length, while a 412 states its empty body with a length of 0.
    if (c.status == 304) {
      EXPECT_FALSE(r.has_header("Content-Type"));
      EXPECT_FALSE(r.has_header("Content-Length"));
    }
    if (c.status == 412) {
      EXPECT_EQ(r.header("Content-Length"), "0");
    }
  }
}

TEST(StaticFolders, ByteRanges) {
  workdir dir;
  lay_out(dir);
  service s(dir);
  const std::string data = hundred_bytes();
  struct test_case {
    std::string_view target;
    std::string_view range;
    int status;
    // Absent when the reply must have no Content-Range header.
    std::optional<std::string> content_range;
    std::string body;
  };
  // Offsets run from 0 to 99. An end past the file is cut, so 90-500 gives 90-99, and a suffix
  // longer than the file gives all of it, still as 206. A start at 100 or later is a 416 that
  // names the size, while a malformed range is a 416 without it. Two ranges of 100 bytes ask for
  // more than the file holds, so the whole file is sent with 200. An empty file ignores ranges.
  const test_case cases[] = {
      {"/scripts/data.txt", "bytes=0-0", 206, "bytes 0-0/100", data.substr(0, 1)},
      {"/scripts/data.txt", "bytes=10-19", 206, "bytes 10-19/100", data.substr(10, 10)},
      {"/scripts/data.txt", "bytes=-10", 206, "bytes 90-99/100", data.substr(90)},
      {"/scripts/data.txt", "bytes=95-", 206, "bytes 95-99/100", data.substr(95)},
      {"/scripts/data.txt", "bytes=90-500", 206, "bytes 90-99/100", data.substr(90)},
      {"/scripts/data.txt", "bytes=-500", 206, "bytes 0-99/100", data},
      {"/scripts/data.txt", "bytes=100-", 416, "bytes */100", "invalid range: failed to overlap\n"},
      {"/scripts/data.txt", "bytes=150-200", 416, "bytes */100",
       "invalid range: failed to overlap\n"},
      {"/scripts/data.txt", "items=0-1", 416, std::nullopt, "invalid range\n"},
      {"/scripts/data.txt", "bytes=abc", 416, std::nullopt, "invalid range\n"},
      {"/scripts/data.txt", "bytes=5-2", 416, std::nullopt, "invalid range\n"},
      {"/scripts/data.txt", "bytes=0-99,0-99", 200, std::nullopt, data},
      {"/scripts/nothing.txt", "bytes=0-", 200, std::nullopt, ""},
      {"/scripts/nothing.txt", "bytes=5-10", 200, std::nullopt, ""},
      {"/scripts/nothing.txt", "bytes=-5", 200, std::nullopt, ""},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(c.range));
    const reply r = test_support::get(c.target, {{"Range", std::string(c.range)}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    // The 416 body is an error message and not the file, so its type is fixed and marked nosniff.
    if (c.status == 416) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }

  // Several ranges: one part per range, each with the file's type and its own range.
  const reply multi = test_support::get("/scripts/data.txt", {{"Range", "bytes=0-1, 98-"}});
  ASSERT_EQ(multi.status, 206);
  const std::string type = multi.header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is not known beforehand, so it is taken from the header and the exact body is
  // built around it.
  const std::string boundary = type.substr(prefix.size());
  const std::string part_type = "Content-Type: text/plain; charset=utf-8\r\n";
  // The first delimiter opens the body, each later one follows a line break, and the last ends in
  // two more dashes. The ranges ask for 2 + 2 bytes, fewer than the file has, so they are sent as
  // parts.
  EXPECT_EQ(multi.body, "--" + boundary + "\r\n" + part_type +
                            "Content-Range: bytes 0-1/100\r\n\r\n" + data.substr(0, 2) + "\r\n--" +
                            boundary + "\r\n" + part_type +
                            "Content-Range: bytes 98-99/100\r\n\r\n" + data.substr(98) + "\r\n--" +
                            boundary + "--\r\n");
  // The type differs from the first reply only if the boundary does, so each reply must draw a new
  // one. The blank after the comma makes no difference to the ranges.
  const reply multi_again = test_support::get("/scripts/data.txt", {{"Range", "bytes=0-1,98-"}});
  EXPECT_NE(multi_again.header("Content-Type"), multi.header("Content-Type"));

  // HEAD of a range: the same head, no body.
  const reply head = test_support::head("/scripts/data.txt", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Range"), "bytes 0-0/100");
  // The length a GET of this range would have, though no body follows.
  EXPECT_EQ(head.header("Content-Length"), "1");
  EXPECT_EQ(head.body, "");
}

TEST(StaticFolders, ContentTypesByTableAndBySniffing) {
  workdir dir;
  lay_out(dir);
  service s(dir);
  struct test_case {
    std::string_view target;
    std::string_view type;
  };
  // A known extension decides, in upper or lower case, and a folder takes the type of its
  // index.html. The last four have no extension, so their type comes from their first bytes, with
  // application/octet-stream when nothing fits.
  const test_case cases[] = {
      {"/scripts/app.js", "text/javascript; charset=utf-8"},
      {"/scripts/UPPER.JS", "text/javascript; charset=utf-8"},
      {"/scripts/style.css", "text/css; charset=utf-8"},
      {"/scripts/lib/", "text/html; charset=utf-8"},
      {"/scripts/notes", "text/plain; charset=utf-8"},
      {"/scripts/picture", "image/png"},
      {"/scripts/page", "text/html; charset=utf-8"},
      {"/scripts/blob", "application/octet-stream"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.target);
    const reply r = test_support::get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_FALSE(r.has_header("X-Content-Type-Options"));
    // The body is the file from its first byte, sniffing notwithstanding.
    const std::string target(c.target);
    // A target ending in a slash names a folder, so there is no file of that name to compare. The
    // leading slash is removed because joining an absolute path to root() would discard root()
    // altogether.
    if (!target.ends_with('/')) {
      EXPECT_EQ(r.body, test_support::read_file(dir.root() / target.substr(1)));
    }
  }
}

TEST(StaticFolders, HeadGivesTheHeadOfGetAndEditsShowAtOnce) {
  workdir dir;
  lay_out(dir);
  set_mtime(dir, "scripts/app.js", file_time);
  service s(dir);
  const reply get = test_support::get("/scripts/app.js");
  const reply head = test_support::head("/scripts/app.js");
  EXPECT_EQ(head.status, get.status);
  for (const char* name : {"Content-Type", "Content-Length", "Last-Modified", "Accept-Ranges"}) {
    SCOPED_TRACE(name);
    // Without this check, a header missing from both replies would count as equal.
    EXPECT_TRUE(get.has_header(name));
    EXPECT_EQ(head.header(name), get.header(name));
  }
  EXPECT_EQ(head.body, "");

  // Nothing is cached: a change in the folder shows at the next request.
  dir.write("scripts/app.js", "changed();\n");
  const reply changed = test_support::get("/scripts/app.js");
  EXPECT_EQ(changed.body, "changed();\n");
  // Writing the file gave it the current time in place of the one set above, so the old date would
  // mean a remembered reply.
  EXPECT_NE(changed.header("Last-Modified"), at_time);
  std::filesystem::remove(dir.root() / "scripts" / "app.js");
  EXPECT_EQ(test_support::get("/scripts/app.js").status, 404);
}

}  // namespace
