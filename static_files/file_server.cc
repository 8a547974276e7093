#include "static_files/file_server.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "base/unique_fd.h"
#include "server/http_date.h"
#include "static_files/byte_range.h"
#include "static_files/conditional.h"
#include "static_files/content_type.h"
#include "static_files/file_path.h"
#include "static_files/mime_sniff.h"

namespace static_files {
namespace {

// A reply the file server writes itself, for a failure: plain text that must not be sniffed.
void text_reply(server::request_state& ctx, int status, std::string_view text) {
  ctx.reply.set_status(status);
  ctx.reply.set_header("Content-Type", "text/plain; charset=utf-8");
  ctx.reply.set_header("X-Content-Type-Options", "nosniff");
  std::string body(text);
  body.push_back('\n');
  (void)ctx.reply.send(body);  // a client gone away is not a failure of the request
}

void failure(server::request_state& ctx, int error) {
  const failure_reply r = reply_for_error(error);
  text_reply(ctx, r.status, r.text);
}

// Escapes a path element for a relative "Location": a byte that would end the element, start a
// query or fragment, or break the header line is written as %XX.
std::string escape_element(std::string_view element) {
  // One element: unlike a whole path, "/" is escaped, since it would start another element.
  return base::percent_encode(element, "!$&'()*+,;=:@");
}

// The last element of a path, trailing slashes ignored.
std::string_view last_element(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A redirect relative to the request's own path, so it holds under any mount prefix.
void redirect(server::request_state& ctx, std::string target) {
  if (!ctx.query.empty()) {
    target.append("?").append(ctx.query);
  }
  ctx.reply.erase_header("Content-Type");
  ctx.reply.set_header("Location", target);
  ctx.reply.set_status(301);
  (void)ctx.reply.send({});
}

void not_modified(server::request_state& ctx) {
  ctx.reply.erase_header("Content-Type");
  ctx.reply.erase_header("Content-Length");
  ctx.reply.erase_header("Content-Encoding");
  ctx.reply.set_status(304);
}

modification_time mtime_of(const struct stat& st) {
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void set_last_modified(server::request_state& ctx, modification_time mtime) {
  if (!mtime.unknown()) {
    ctx.reply.set_header("Last-Modified", server::format_http_date(mtime.seconds));
  }
}

// A folder without "index.html": listing is turned off, so the listing is empty and the folder
// counts as not found.
void empty_listing(server::request_state& ctx, modification_time mtime) {
  if (not_modified_since(ctx.request.field("If-Modified-Since"), mtime)) {
    not_modified(ctx);
    return;
  }
  set_last_modified(ctx, mtime);
  ctx.reply.set_header("Content-Type", "text/html; charset=utf-8");
  ctx.reply.set_status(404);
  (void)ctx.reply.send("<pre>\n</pre>\n");
}

// Reads up to the sniffing length from the file's start; what was read, or nothing on an error.
std::string read_head(int fd) {
  std::string data(sniff_length, '\0');
  size_t have = 0;
  while (have < data.size()) {
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    have += static_cast<size_t>(n);
  }
  data.resize(have);
  return data;
}

std::string random_boundary() {
  unsigned char bytes[16] = {};
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // cannot happen once the kernel's pool is ready; the zeros left are still a token
    }
    have += static_cast<size_t>(n);
  }
  std::string out;
  for (const unsigned char b : bytes) {
    base::append_hex(out, b, 2);
  }
  return out;
}

std::string content_range(const byte_range& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last()) + "/" +
         std::to_string(size);
}

// The head of one part of a multipart/byteranges body (RFC 9110, section 14.6): the boundary
// line (after the previous part's data), the file's type and the part's own range.
std::string part_head(const byte_range& r, std::uint64_t size, std::string_view type,
                      std::string_view boundary, bool first) {
  std::string out(first ? "--" : "\r\n--");
  out.append(boundary).append("\r\n");
  out.append("Content-Type: ").append(type).append("\r\n");
  out.append("Content-Range: ").append(content_range(r, size)).append("\r\n\r\n");
  return out;
}

// Several ranges: a multipart/byteranges body, streamed part by part (each part's head, then its
// bytes from the file with sendfile), so a reply of many ranges holds one part's head at a time
// however many ranges the request names.
void send_ranges(server::request_state& ctx, int fd, const std::vector<byte_range>& ranges,
                 std::uint64_t size, std::string_view type) {
  const std::string boundary = random_boundary();
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  std::uint64_t length = closing.size();
  for (size_t i = 0; i < ranges.size(); ++i) {
    length += part_head(ranges[i], size, type, boundary, i == 0).size() + ranges[i].length;
  }
  ctx.reply.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
  ctx.reply.set_header("Accept-Ranges", "bytes");
  ctx.reply.set_status(206);
  if (!ctx.reply.send_head(length)) {
    return;  // a client gone away is not a failure of the request
  }
  for (size_t i = 0; i < ranges.size(); ++i) {
    const byte_range& r = ranges[i];
    if (!ctx.reply.send_more(part_head(r, size, type, boundary, i == 0), true) ||
        !ctx.reply.send_file_more(fd, static_cast<off_t>(r.first), r.length)) {
      return;  // the writer has marked the connection to be closed, the body cut short
    }
  }
  (void)ctx.reply.send_more(closing, false);
}

void serve_content(server::request_state& ctx, int fd, const struct stat& st,
                   std::string_view name) {
  const modification_time mtime = mtime_of(st);
  set_last_modified(ctx, mtime);

  const conditional_headers headers{
      .if_match = ctx.request.field("If-Match"),
      .if_unmodified_since = ctx.request.field("If-Unmodified-Since"),
      .if_none_match = ctx.request.field("If-None-Match"),
      .if_modified_since = ctx.request.field("If-Modified-Since"),
      .if_range = ctx.request.field("If-Range"),
      .range = ctx.request.field("Range"),
  };
  const conditional_decision decision = evaluate_conditionals(headers, mtime);
  if (decision.outcome == precondition::failed) {
    ctx.reply.set_status(412);
    return;
  }
  if (decision.outcome == precondition::not_modified) {
    not_modified(ctx);
    return;
  }

  std::string_view type = host_type_table().lookup(file_extension(name));
  if (type.empty()) {
    type = sniff_content_type(read_head(fd));
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      text_reply(ctx, 500, "seeker can't seek");
      return;
    }
  }
  ctx.reply.set_header("Content-Type", type);

  const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  std::vector<byte_range> ranges;
  if (decision.use_range) {
    parsed_ranges parsed = parse_byte_ranges(headers.range, size);
    switch (parsed.outcome) {
      case range_outcome::malformed:
        text_reply(ctx, 416, "invalid range");
        return;
      case range_outcome::no_overlap:
        if (size != 0) {
          ctx.reply.set_header("Content-Range", "bytes */" + std::to_string(size));
          text_reply(ctx, 416, "invalid range: failed to overlap");
          return;
        }
        break;  // nothing of an empty file can be asked for: it is sent whole
      case range_outcome::ranges:
        ranges = std::move(parsed.ranges);
        break;
    }
    // Ranges asking for more than the file holds, overlapping ones say, are not worth framing.
    std::uint64_t asked = 0;
    for (const byte_range& r : ranges) {
      asked += r.length;
    }
    if (asked > size) {
      ranges.clear();
    }
  }

  if (ranges.size() > 1) {
    send_ranges(ctx, fd, ranges, size, type);
    return;
  }
  ctx.reply.set_header("Accept-Ranges", "bytes");
  if (ranges.size() == 1) {
    ctx.reply.set_header("Content-Range", content_range(ranges.front(), size));
    ctx.reply.set_status(206);
    (void)ctx.reply.send_file(fd, static_cast<off_t>(ranges.front().first), ranges.front().length);
    return;
  }
  ctx.reply.set_status(200);
  (void)ctx.reply.send_file(fd, 0, size);
}

// Serves `path_in`; from `opened` when the caller has opened it already, else opened here.
void serve(server::request_state& ctx, std::string_view folder, std::string_view path_in,
           opened_file* opened) {
  std::string path(path_in);
  if (path.empty() || path.front() != '/') {
    path.insert(0, "/");
  }
  // Asked for by name, the index is sent to its folder, whose canonical URL ends in "/".
  if (path.ends_with("/index.html")) {
    redirect(ctx, "./");
    return;
  }

  const std::string cleaned = clean_rooted_path(path);
  opened_file file = opened != nullptr ? std::move(*opened) : open_in_folder(folder, cleaned);
  if (!file.fd.valid()) {
    failure(ctx, file.error);
    return;
  }
  struct stat st = file.st;

  // One canonical URL per resource: a folder's ends in "/", a file's does not.
  const bool folder_asked = S_ISDIR(st.st_mode);
  if (folder_asked && !path.ends_with('/')) {
    redirect(ctx, escape_element(last_element(path)) + "/");
    return;
  }
  if (!folder_asked && path.ends_with('/')) {
    // Named from the cleaned path: the raw one may end in a "." element ("app.js/./"), which
    // names no file. Resolved against the raw path, "../" followed by the name still lands on
    // the file.
    redirect(ctx, "../" + escape_element(last_element(cleaned)));
    return;
  }

  std::string_view name = last_element(cleaned);
  if (folder_asked) {
    opened_file index =
        open_in_folder(folder, cleaned == "/" ? "/index.html" : cleaned + "/index.html");
    if (index.fd.valid()) {
      st = index.st;
      file = std::move(index);
      name = "index.html";
    }
  }
  if (S_ISDIR(st.st_mode)) {
    empty_listing(ctx, mtime_of(st));
    return;
  }
  serve_content(ctx, file.fd.get(), st, name);
}

}  // namespace

failure_reply reply_for_error(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return {404, "404 page not found"};
    case EACCES:
    case EPERM:
      return {403, "403 Forbidden"};
    default:
      return {500, "500 Internal Server Error"};
  }
}

void serve_file(server::request_state& ctx, std::string_view folder, std::string_view path) {
  serve(ctx, folder, path, nullptr);
}

void serve_file(server::request_state& ctx, std::string_view folder, std::string_view path,
                opened_file opened) {
  serve(ctx, folder, path, &opened);
}

}  // namespace static_files
