#include "db_tool/field_rules.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "base/utf8.h"

namespace db_tool {
namespace {

// What String.prototype.trim() removes, which the page applies to names.
bool is_blank(std::uint32_t cp) {
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// C0 and C1 controls, DEL, and the line and paragraph separators: a name is one line.
bool is_control(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

std::string code_point_text(std::uint32_t cp) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "U+%04X", static_cast<unsigned>(cp));
  return digits;
}

// The code points of `text`, or the offset of the first byte that is not valid UTF-8.
struct decoded {
  std::vector<std::uint32_t> code_points;
  std::optional<std::size_t> bad_offset;
};
decoded decode(std::string_view text) {
  decoded out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (const auto* at = p; at < end;) {
    const base::utf8_sequence c = base::decode_utf8(at, end);
    if (c.length == 0) {
      out.bad_offset = static_cast<std::size_t>(at - p);
      return out;
    }
    out.code_points.push_back(c.code_point);
    at += c.length;
  }
  return out;
}

}  // namespace

result<void> check_name(std::string_view what, std::string_view name) {
  const std::string subject = "the " + std::string(what);
  if (name.empty()) {
    return refusal(subject + " is empty");
  }
  const decoded text = decode(name);
  if (text.bad_offset) {
    return refusal(subject + " is not valid UTF-8 (at byte " +
                   std::to_string(*text.bad_offset + 1) + ")");
  }
  for (std::size_t i = 0; i < text.code_points.size(); ++i) {
    if (is_control(text.code_points[i])) {
      return refusal(subject + " holds a control character (" +
                     code_point_text(text.code_points[i]) + " at character " +
                     std::to_string(i + 1) + ")");
    }
  }
  const bool starts_blank = is_blank(text.code_points.front());
  if (starts_blank || is_blank(text.code_points.back())) {
    return refusal(subject + " " + in_quotes(name) + (starts_blank ? " starts" : " ends") +
                   " with a blank; the page removes blanks around a name, so it must have none");
  }
  return {};
}

result<void> check_role(std::string_view role) {
  std::string known;
  for (std::string_view r : roles) {
    if (r == role) {
      return {};
    }
    known += known.empty() ? "" : ", ";
    known += r;
  }
  if (role.empty()) {
    return refusal("the role is empty; it is one of: " + known);
  }
  return refusal("the role " + in_quotes(role) + " is not one of: " + known);
}

result<void> check_password(std::string_view password) {
  const decoded text = decode(password);
  // Invalid UTF-8 is allowed (the hash takes bytes); it is then counted by bytes.
  const std::size_t length = text.bad_offset ? password.size() : text.code_points.size();
  const std::string needs =
      "it needs at least " + std::to_string(min_password_length) + " characters";
  if (length == 0) {
    return refusal("the password is empty; " + needs);
  }
  if (length < min_password_length) {
    return refusal("the password is too short (" +
                   count_of(static_cast<std::int64_t>(length), "character", "characters") + "); " +
                   needs);
  }
  return {};
}

std::optional<std::int64_t> parse_points(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::string count_of(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}

}  // namespace db_tool
