/*
 * Checks values before they are stored and words the refusals. Names and passwords are first
 * decoded from UTF-8 to code points, so that lengths, positions and character classes are judged
 * by character rather than by byte. Each check returns at the first rule broken, so the order of
 * the tests decides which message the user sees. The parsing and counting helpers also serve the
 * command line.
 */
#include "db_tool/field_rules.h"

#include <charconv>
#include <cstdio>

#include "base/utf8.h"

namespace db_tool {
namespace {

// What String.prototype.trim() removes, which the page applies to names.
bool is_blank(char32_t cp) {
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Both ends belong to the range, so a single character is written with the same value twice.
struct code_range {
  char32_t first;
  char32_t last;
};

// Unicode 15.0's format characters (category Cf): the soft hyphen, zero-width characters,
// direction marks, embeddings, overrides and isolates, invisible operators, the byte order mark,
// tags.
constexpr code_range format_characters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Why a code point may not be in a name, or nothing: C0 and C1 controls and DEL (Cc), format
// characters (Cf), the line and paragraph separators (Zl, Zp). A name is one line of text that
// shows as what it is, so that no two users look alike.
const char* forbidden_kind(char32_t cp) {
  // Tab and line feed fall under this test although is_blank knows them too.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
    return "control character";
  }
  if (cp == 0x2028 || cp == 0x2029) {
    return "line or paragraph separator";
  }
  for (const code_range& r : format_characters) {
    if (cp >= r.first && cp <= r.last) {
      return "format character (invisible: zero-width, direction or the like)";
    }
  }
  // Null stands for "allowed"; check_name uses the pointer itself as the condition.
  return nullptr;
}

std::string code_point_text(char32_t cp) {
  char digits[16];
  // At least four hex digits, more when needed: 9 gives "U+0009" and 0xE0001 gives "U+E0001".
  std::snprintf(digits, sizeof digits, "U+%04X", static_cast<unsigned>(cp));
  return digits;
}

}  // namespace

decoded_text decode_utf8(std::string_view text) {
  decoded_text out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (const auto* at = p; at < end;) {
    const base::utf8_sequence c = base::decode_utf8(at, end);
    // A length of 0 marks an invalid sequence. What was decoded before it stays in code_points, so
    // callers look at bad_offset before they rely on the text being whole: "bo" followed by byte
    // FF gives two code points and offset 2.
    if (c.length == 0) {
      out.bad_offset = static_cast<std::size_t>(at - p);
      return out;
    }
    out.code_points.push_back(c.code_point);
    at += c.length;
  }
  return out;
}

result<void> check_name(std::string_view what, std::string_view name) {
  const std::string subject = "the " + std::string(what);
  // Has to come first: front() and back() further down need at least one code point.
  if (name.empty()) {
    return refusal(subject + " is empty");
  }
  const decoded_text text = decode_utf8(name);
  if (text.bad_offset) {
    // Counted from 1 for the reader, so offset 2 is reported as byte 3.
    return refusal(subject + " is not valid UTF-8 (at byte " +
                   std::to_string(*text.bad_offset + 1) + ")");
  }
  if (text.code_points.size() > max_name_length) {
    return refusal(
        subject + " is too long (" +
        count_of(static_cast<std::int64_t>(text.code_points.size()), "character", "characters") +
        "); it may have at most " + std::to_string(max_name_length));
  }
  // Runs before the blank test, so a name that ends in a tab is refused as holding a control
  // character, which names the culprit, and not as ending with a blank.
  for (std::size_t i = 0; i < text.code_points.size(); ++i) {
    if (const char* kind = forbidden_kind(text.code_points[i])) {
      return refusal(subject + " holds a " + kind + " (" + code_point_text(text.code_points[i]) +
                     " at character " + std::to_string(i + 1) + ")");
    }
  }
  // With blanks at both ends the message speaks of the start.
  const bool starts_blank = is_blank(text.code_points.front());
  if (starts_blank || is_blank(text.code_points.back())) {
    return refusal(subject + " " + in_quotes(name) + (starts_blank ? " starts" : " ends") +
                   " with a blank; the page removes blanks around a name, so it must have none");
  }
  return {};
}

result<void> check_role(std::string_view role) {
  // Collects the roles passed over so far. It is complete only when none matched, which is when
  // the messages use it.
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
  const decoded_text text = decode_utf8(password);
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
  // Starts as false for invalid UTF-8, where code_points holds just the part before the bad byte
  // and could be all blanks although the password is not. An empty list cannot slip through as all
  // blank, since length 0 was refused above.
  bool all_blank = !text.bad_offset;
  for (char32_t cp : text.code_points) {
    all_blank = all_blank && is_blank(cp);
  }
  if (all_blank) {
    return refusal("the password is all blanks; it needs at least one other character");
  }
  return {};
}

result<void> check_points(std::int64_t points) {
  // Compares with both bounds instead of taking an absolute value, which would overflow for the
  // smallest 64-bit number.
  if (points > max_points || points < -max_points) {
    return refusal("the points " + std::to_string(points) +
                   " are beyond what the page holds exactly; they lie from -" +
                   std::to_string(max_points) + " to " + std::to_string(max_points));
  }
  return {};
}

std::optional<std::int64_t> parse_points(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes no leading blank or "+", reports overflow in ec and stops at the first
  // character it cannot use. Requiring ptr to be at the end refuses "5 " and "1.5". The range is
  // that of 64 bits, wider than check_points allows.
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::string count_of(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}

}  // namespace db_tool
