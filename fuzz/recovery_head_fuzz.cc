// The request head of the recovery report, from requests read by the real parser. The input is
// the request's bytes after its request line "GET /r HTTP/1.1": header fields, then, when they
// declare a chunked body, the body and its trailer fields.
//
// Properties, beyond "no crash and no sanitizer report":
//   - the head is the request line, then "Name: value" lines, each ending in CRLF, then an empty
//     line;
//   - every line whose text before its first ":" is "Authorization", "Cookie" or
//     "Proxy-Authorization" is exactly that name and ": *", and there are as many such lines as
//     the head has fields of those names;
//   - there is one line per header field, but one "Host" line for all Host fields and one
//     "Transfer-Encoding" line for all of those (none when all of them are empty); trailer
//     fields add none;
//   - no value of a masked field appears in the value of a line of another name, unless a field
//     of that name holds it too.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "base/text.h"
#include "fuzz/fuzz_check.h"
#include "server/connection.h"
#include "server/http_request.h"
#include "server/layers/recovery.h"
#include "server/request_parser.h"

namespace {

bool masked_name(std::string_view name) {
  return base::equal_ignoring_ascii_case(name, "Authorization") ||
         base::equal_ignoring_ascii_case(name, "Cookie") ||
         base::equal_ignoring_ascii_case(name, "Proxy-Authorization");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request =
      "GET /r HTTP/1.1\r\n" + std::string(reinterpret_cast<const char*>(data), size);
  std::pmr::monotonic_buffer_resource arena;
  server::request_parser parser(&arena);
  parser.header_limit(server::max_head_size);
  parser.body_limit(1 << 20);
  parser.eager(true);
  boost::system::error_code ec;
  (void)parser.put(boost::asio::buffer(request), ec);
  if (!parser.is_header_done()) {
    return 0;
  }
  const server::http_request& req = parser.get();
  const std::string head = server::layers::format_request_head(req);

  fuzz::check(head.starts_with("GET /r HTTP/1.1\r\n"), "the head does not start with its line");
  fuzz::check(head.ends_with("\r\n\r\n"), "the head does not end with an empty line");
  std::size_t want_lines = 0;
  std::size_t want_masked = 0;
  bool host = false;
  bool transfer_encoding = false;
  for (const auto& f : req) {
    const std::string_view name = f.name_string();
    const bool empty = base::trim_blanks(f.value(), " \t\r").empty();
    if (base::equal_ignoring_ascii_case(name, "Host")) {
      want_lines += host || empty ? 0 : 1;
      host = host || !empty;
    } else if (base::equal_ignoring_ascii_case(name, "Transfer-Encoding")) {
      want_lines += transfer_encoding || empty ? 0 : 1;
      transfer_encoding = transfer_encoding || !empty;
    } else {
      ++want_lines;
      want_masked += masked_name(name) ? 1 : 0;
    }
  }

  std::vector<std::string_view> lines;
  std::string_view rest = std::string_view(head).substr(head.find("\r\n") + 2);
  while (!rest.starts_with("\r\n")) {
    const std::size_t end = rest.find("\r\n");
    fuzz::check(end != std::string_view::npos, "a line of the head without its end");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  fuzz::check(rest == "\r\n", "bytes after the empty line of the head");
  fuzz::check(lines.size() == want_lines, "not one line per header field");
  std::size_t masked_lines = 0;
  for (const std::string_view line : lines) {
    const std::size_t colon = line.find(':');
    fuzz::check(colon != std::string_view::npos && line.substr(colon, 2) == ": ",
                "a line of the head that is not name and value");
    const std::string_view name = line.substr(0, colon);
    if (name == "Authorization" || name == "Cookie" || name == "Proxy-Authorization") {
      fuzz::check(line.substr(colon) == ": *", "a credential shown in the report");
      ++masked_lines;
    }
  }
  fuzz::check(masked_lines == want_masked, "not one masked line per credential field");

  for (const auto& f : req) {
    if (!masked_name(f.name_string())) {
      continue;
    }
    const std::string_view secret = base::trim_blanks(f.value(), " \t\r");
    if (secret.size() < 4) {
      continue;  // a short value is found everywhere by chance
    }
    for (const std::string_view line : lines) {
      const std::size_t colon = line.find(':');
      if (line.substr(colon + 2).find(secret) == std::string_view::npos) {
        continue;
      }
      const std::string_view name = line.substr(0, colon);
      bool also_there = false;
      for (const auto& g : req) {
        also_there = also_there || (base::equal_ignoring_ascii_case(g.name_string(), name) &&
                                    g.value().find(secret) != std::string_view::npos);
      }
      fuzz::check(also_there, "a credential's value shown on another line");
    }
  }
  return 0;
}
