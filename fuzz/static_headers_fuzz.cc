// The header parsers of the file server: "Range", the conditional headers and HTTP dates, and
// the content sniffer. The input is lines: the Range value, the file size, If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since, If-Range and the file's modification
// time in seconds; every line is also tried as an HTTP date, and the whole input is sniffed.
//
// Properties, beyond "no crash and no sanitizer report":
//   - every range given back lies inside the file and holds at least one byte;
//   - a date that parses formats as an IMF-fixdate that parses back to the same second;
//   - a conditional outcome comes only from the headers that can give it, and a range is used
//     only when one was asked for;
//   - the sniffer always names a type.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/http_date.h"
#include "static_files/byte_range.h"
#include "static_files/conditional.h"
#include "static_files/mime_sniff.h"

namespace {

std::vector<std::string_view> split_lines(std::string_view in) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t nl = in.find('\n');
    lines.push_back(in.substr(0, nl));
    if (nl == std::string_view::npos) {
      return lines;
    }
    in.remove_prefix(nl + 1);
  }
}

std::int64_t number(std::string_view text) {
  const std::string copy(text.substr(0, 24));
  return std::strtoll(copy.c_str(), nullptr, 10);
}

// Years 1 to 9999, the span an IMF-fixdate can write.
constexpr std::time_t first_writable = -62135596800;
constexpr std::time_t last_writable = 253402300799;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines = split_lines(in);
  lines.resize(std::max<std::size_t>(lines.size(), 8));

  const std::int64_t signed_size = number(lines[1]);
  const std::uint64_t file_size = signed_size < 0 ? 0 : static_cast<std::uint64_t>(signed_size);
  const static_files::parsed_ranges parsed = static_files::parse_byte_ranges(lines[0], file_size);
  if (parsed.outcome == static_files::range_outcome::ranges) {
    fuzz::check(!parsed.ranges.empty(), "ranges outcome without a range");
    for (const static_files::byte_range& r : parsed.ranges) {
      fuzz::check(r.length >= 1, "an empty range");
      fuzz::check(r.first < file_size && r.length <= file_size - r.first,
                  "a range reaches outside the file");
    }
  }

  for (std::string_view line : lines) {
    const std::optional<std::time_t> t = server::parse_http_date(line);
    if (t && *t >= first_writable && *t <= last_writable) {
      const std::string formatted = server::format_http_date(*t);
      fuzz::check(formatted.size() == 29 && formatted.ends_with(" GMT"),
                  "a formatted date is not an IMF-fixdate");
      fuzz::check(server::parse_http_date(formatted) == t, "a formatted date does not parse back");
    }
  }

  static_files::conditional_headers headers;
  headers.if_match = lines[2];
  headers.if_unmodified_since = lines[3];
  headers.if_none_match = lines[4];
  headers.if_modified_since = lines[5];
  headers.if_range = lines[6];
  headers.range = lines[0];
  const static_files::modification_time mtime{static_cast<std::time_t>(number(lines[7])), 0};
  const static_files::conditional_decision decision =
      static_files::evaluate_conditionals(headers, mtime);
  if (decision.outcome == static_files::precondition::failed) {
    fuzz::check(!headers.if_match.empty() || !headers.if_unmodified_since.empty(),
                "412 without If-Match or If-Unmodified-Since");
  }
  if (decision.outcome == static_files::precondition::not_modified) {
    fuzz::check(!headers.if_none_match.empty() || !headers.if_modified_since.empty(),
                "304 without If-None-Match or If-Modified-Since");
  }
  fuzz::check(!decision.use_range || !headers.range.empty(), "a range used that nobody asked for");
  if (mtime.unknown()) {
    fuzz::check(!static_files::not_modified_since(headers.if_modified_since, mtime),
                "an unknown time compared as not modified");
  }

  fuzz::check(!static_files::sniff_content_type(in).empty(), "the sniffer named no type");
  return 0;
}
