#include "json/reader.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace json {
namespace {

constexpr std::size_t no_field = static_cast<std::size_t>(-1);

// Bytes that a string may hold as they are and that need no look at UTF-8: printable ASCII and
// DEL, except the quote and the backslash.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) {
    t[c] = c != '"' && c != '\\';
  }
  return t;
}
constexpr std::array<bool, 256> plain_byte = make_plain_table();

// Whether `key` (any UTF-8) equals the ASCII `field_key` under Unicode simple case folding.
// The only characters outside ASCII that fold onto an ASCII letter are U+212A KELVIN SIGN (k)
// and U+017F LATIN SMALL LETTER LONG S (s); any other one matches no ASCII character.
bool fold_equal(std::string_view key, std::string_view field_key) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < key.size()) {
    if (j == field_key.size()) {
      return false;
    }
    const auto c = static_cast<unsigned char>(key[i]);
    const char want = base::ascii_lower(field_key[j]);
    if (c < 0x80) {
      if (base::ascii_lower(static_cast<char>(c)) != want) {
        return false;
      }
      i += 1;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      if (want != 'k') {
        return false;
      }
      i += 3;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      if (want != 's') {
        return false;
      }
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return j == field_key.size();
}

std::size_t find_field(std::span<const field> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) {
      return i;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fold_equal(key, fields[i].key)) {
      return i;
    }
  }
  return no_field;
}

const char* kind_of_value(unsigned char c) {
  switch (c) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    default:
      return "a number";
  }
}

// What a field takes, as the message of a mismatch names it.
const char* field_kind(const field& f) {
  if (f.integer != nullptr) {
    return "integer";
  }
  return f.text != nullptr ? "text" : "integer list";
}

// A value decoded for a field but not yet stored: the record changes only once the whole
// object has been read, so that a syntax error anywhere leaves it as it was.
struct pending_value {
  bool set = false;
  std::int64_t integer = 0;
  std::string text;
  std::vector<std::int64_t> integers;
};

class parser {
 public:
  explicit parser(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()) {}

  void skip_space() {
    while (p_ != end_ && base::is_space(*p_)) {
      ++p_;
    }
  }
  [[nodiscard]] bool at_end() const { return p_ == end_; }
  [[nodiscard]] unsigned char peek() const { return *p_; }
  [[nodiscard]] std::string take_message() { return std::move(message_); }

  // Reads one complete value of any kind without storing it. `depth` is the number of
  // containers already open around it.
  bool skip_value(std::size_t depth);

  bool read_literal(std::string_view word);

  // Reads the members of the object at the cursor into `fields`. Gives false on a syntax error,
  // with nothing stored; otherwise stores and gives true, with `mismatch` telling whether some
  // value did not fit (the message names the first).
  bool decode_members(std::span<const field> fields, bool& mismatch);

 private:
  bool fail_end() {
    message_ = "JSON input ends inside a value";
    return false;
  }
  bool fail_syntax(const char* expected) {
    if (p_ == end_) {
      return fail_end();
    }
    char shown[16];
    const unsigned char c = *p_;
    if (c > 0x20 && c < 0x7F) {
      std::snprintf(shown, sizeof shown, "'%c'", c);
    } else {
      std::snprintf(shown, sizeof shown, "byte 0x%02x", c);
    }
    message_ = "JSON syntax error at offset " + std::to_string(p_ - begin_) + ": " + shown +
               " where " + expected + " should be";
    return false;
  }
  bool fail_depth() {
    message_ = "JSON nesting deeper than " + std::to_string(max_depth) + " levels at offset " +
               std::to_string(p_ - begin_);
    return false;
  }

  // The cursor is just past the opening quote; appends the resolved text to `out` unless it is
  // null, and leaves the cursor past the closing quote.
  bool read_string(std::string* out);
  bool read_escape(std::string* out);
  bool read_hex4(std::uint32_t& value);
  // A string key, white space and the colon; `out` receives the key.
  bool read_key(std::string* out);
  // The cursor is on '-' or a digit. `integral` tells whether the number has neither a
  // fraction nor an exponent.
  bool read_number(bool& integral);
  // The cursor is on '-' or a digit. Reads a number into `value`; gives why it does not fit an
  // integer field (nullptr when it does), or false through `ok` on a syntax error.
  const char* read_integer(std::int64_t& value, bool& ok);
  // The cursor is on '[' of a member's value. Reads an array of whole numbers into `out`; when
  // an element is anything else, the array is read again from its start without storing, and
  // the misfit is given (nullptr when every element fit). False through `ok` on a syntax error.
  const char* read_integer_array(std::vector<std::int64_t>& out, bool& ok);

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::string message_;
  std::string closers_;  // the closing bracket of each container open in skip_value
};

bool parser::read_literal(std::string_view word) {
  for (char w : word) {
    if (p_ == end_) {
      return fail_end();
    }
    if (*p_ != static_cast<unsigned char>(w)) {
      return fail_syntax("a literal true, false or null");
    }
    ++p_;
  }
  return true;
}

bool parser::read_hex4(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) {
      return fail_end();
    }
    const int v = base::hex_value(*p_);
    if (v < 0) {
      return fail_syntax("a hexadecimal digit");
    }
    value = value * 16 + static_cast<std::uint32_t>(v);
    ++p_;
  }
  return true;
}

bool parser::read_escape(std::string* out) {
  // the cursor is just past the backslash
  if (p_ == end_) {
    return fail_end();
  }
  char resolved = 0;
  switch (*p_) {
    case '"':
      resolved = '"';
      break;
    case '\\':
      resolved = '\\';
      break;
    case '/':
      resolved = '/';
      break;
    case 'b':
      resolved = '\b';
      break;
    case 'f':
      resolved = '\f';
      break;
    case 'n':
      resolved = '\n';
      break;
    case 'r':
      resolved = '\r';
      break;
    case 't':
      resolved = '\t';
      break;
    case 'u': {
      ++p_;
      std::uint32_t cp = 0;
      if (!read_hex4(cp)) {
        return false;
      }
      if (cp >= 0xD800 && cp < 0xDC00) {
        // A high surrogate counts only together with a low one right after it; otherwise it
        // stands alone, and the escape after it is read on its own.
        const unsigned char* after = p_;
        if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
          p_ += 2;
          std::uint32_t low = 0;
          if (read_hex4(low) && low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            p_ = after;
            cp = 0xFFFD;
          }
        } else {
          cp = 0xFFFD;
        }
      } else if (cp >= 0xDC00 && cp < 0xE000) {
        cp = 0xFFFD;
      }
      if (out != nullptr) {
        base::append_utf8(*out, cp);
      }
      return true;
    }
    default:
      return fail_syntax("an escape character");
  }
  ++p_;
  if (out != nullptr) {
    out->push_back(resolved);
  }
  return true;
}

bool parser::read_string(std::string* out) {
  const unsigned char* run = p_;
  const auto flush = [&] {
    if (out != nullptr && p_ != run) {
      out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    }
  };
  while (true) {
    while (p_ != end_ && plain_byte[*p_]) {
      ++p_;
    }
    if (p_ == end_) {
      return fail_end();
    }
    const unsigned char c = *p_;
    if (c == '"') {
      flush();
      ++p_;
      return true;
    }
    if (c == '\\') {
      flush();
      ++p_;
      if (!read_escape(out)) {
        return false;
      }
      run = p_;
      continue;
    }
    if (c < 0x20) {
      return fail_syntax("a string character (control characters must be escaped)");
    }
    // 0x80 and up: only the decoder cares whether it is valid UTF-8
    if (out == nullptr) {
      ++p_;
      continue;
    }
    const std::size_t n = base::decode_utf8(p_, end_).length;
    if (n != 0) {
      p_ += n;
      continue;
    }
    flush();
    out->append(base::replacement_character);
    ++p_;
    run = p_;
  }
}

bool parser::read_key(std::string* out) {
  skip_space();
  if (p_ == end_) {
    return fail_end();
  }
  if (*p_ != '"') {
    return fail_syntax("a string key");
  }
  ++p_;
  if (out != nullptr) {
    out->clear();
  }
  if (!read_string(out)) {
    return false;
  }
  skip_space();
  if (p_ == end_) {
    return fail_end();
  }
  if (*p_ != ':') {
    return fail_syntax("':'");
  }
  ++p_;
  return true;
}

bool parser::read_number(bool& integral) {
  integral = true;
  if (*p_ == '-') {
    ++p_;
  }
  if (p_ == end_) {
    return fail_end();
  }
  if (*p_ == '0') {
    ++p_;
  } else if (base::is_digit(*p_)) {
    while (p_ != end_ && base::is_digit(*p_)) {
      ++p_;
    }
  } else {
    return fail_syntax("a digit");
  }
  if (p_ != end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_ || !base::is_digit(*p_)) {
      return fail_syntax("a digit");
    }
    while (p_ != end_ && base::is_digit(*p_)) {
      ++p_;
    }
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      ++p_;
    }
    if (p_ == end_ || !base::is_digit(*p_)) {
      return fail_syntax("a digit");
    }
    while (p_ != end_ && base::is_digit(*p_)) {
      ++p_;
    }
  }
  return true;
}

const char* parser::read_integer(std::int64_t& value, bool& ok) {
  const unsigned char* start = p_;
  bool integral = false;
  ok = read_number(integral);
  if (!ok) {
    return nullptr;
  }
  const auto* first = reinterpret_cast<const char*>(start);
  const auto* last = reinterpret_cast<const char*>(p_);
  if (integral && std::from_chars(first, last, value).ec == std::errc{}) {
    return nullptr;
  }
  return integral ? "a number out of the 64-bit range" : "a number that is not whole";
}

const char* parser::read_integer_array(std::vector<std::int64_t>& out, bool& ok) {
  const unsigned char* start = p_;
  out.clear();
  ++p_;  // '['
  skip_space();
  if (p_ != end_ && *p_ == ']') {
    ++p_;
    ok = true;
    return nullptr;
  }
  while (true) {
    skip_space();
    if (p_ == end_) {
      ok = fail_end();
      return nullptr;
    }
    const char* misfit = "an array holding something other than whole numbers";
    if (*p_ == '-' || base::is_digit(*p_)) {
      std::int64_t value = 0;
      const char* number_misfit = read_integer(value, ok);
      if (!ok) {
        return nullptr;
      }
      if (number_misfit == nullptr) {
        out.push_back(value);
        misfit = nullptr;
      } else {
        misfit = "an array holding a number that does not fit an integer";
      }
    }
    if (misfit != nullptr) {
      // Read the whole array again as any value would be, so that its syntax is still checked
      // and the nesting within it bounded.
      p_ = start;
      out.clear();
      ok = skip_value(1);
      return misfit;
    }
    skip_space();
    if (p_ == end_) {
      ok = fail_end();
      return nullptr;
    }
    if (*p_ == ']') {
      ++p_;
      ok = true;
      return nullptr;
    }
    if (*p_ != ',') {
      ok = fail_syntax("',' or ']'");
      return nullptr;
    }
    ++p_;
  }
}

bool parser::skip_value(std::size_t depth) {
  closers_.clear();
  while (true) {
    // A value starts here. Containers push their closer and go round for their first element;
    // scalars fall through to the closing loop below.
    skip_space();
    if (p_ == end_) {
      return fail_end();
    }
    const unsigned char c = *p_;
    bool opened = false;
    if (c == '{' || c == '[') {
      if (depth + closers_.size() + 1 > max_depth) {
        return fail_depth();
      }
      ++p_;
      const char closer = c == '{' ? '}' : ']';
      skip_space();
      if (p_ != end_ && *p_ == closer) {
        ++p_;
      } else {
        closers_.push_back(closer);
        if (closer == '}' && !read_key(nullptr)) {
          return false;
        }
        opened = true;
      }
    } else if (c == '"') {
      ++p_;
      if (!read_string(nullptr)) {
        return false;
      }
    } else if (c == '-' || base::is_digit(c)) {
      bool integral = false;
      if (!read_number(integral)) {
        return false;
      }
    } else if (c == 't') {
      if (!read_literal("true")) {
        return false;
      }
    } else if (c == 'f') {
      if (!read_literal("false")) {
        return false;
      }
    } else if (c == 'n') {
      if (!read_literal("null")) {
        return false;
      }
    } else {
      return fail_syntax("a value");
    }
    if (opened) {
      continue;
    }
    // A value has ended: close every container that ends here, until one goes on with ','.
    while (true) {
      if (closers_.empty()) {
        return true;
      }
      skip_space();
      if (p_ == end_) {
        return fail_end();
      }
      const char closer = closers_.back();
      if (*p_ == static_cast<unsigned char>(closer)) {
        ++p_;
        closers_.pop_back();
        continue;
      }
      if (*p_ != ',') {
        return fail_syntax(closer == '}' ? "',' or '}'" : "',' or ']'");
      }
      ++p_;
      if (closer == '}' && !read_key(nullptr)) {
        return false;
      }
      break;
    }
  }
}

bool parser::decode_members(std::span<const field> fields, bool& mismatch) {
  mismatch = false;
  // Records have a handful of fields: keep their pending values off the heap.
  constexpr std::size_t inline_fields = 8;
  std::array<pending_value, inline_fields> inline_pending;
  std::vector<pending_value> spilled;
  pending_value* pending = inline_pending.data();
  if (fields.size() > inline_fields) {
    spilled.resize(fields.size());
    pending = spilled.data();
  }
  std::string key;  // short keys stay in the string's own buffer
  ++p_;             // '{'
  skip_space();
  if (p_ != end_ && *p_ == '}') {
    ++p_;
    return true;
  }
  while (true) {
    if (!read_key(&key)) {
      return false;
    }
    skip_space();
    if (p_ == end_) {
      return fail_end();
    }
    const std::size_t index = find_field(fields, key);
    const unsigned char c = *p_;
    const char* misfit = nullptr;
    if (index == no_field) {
      if (!skip_value(1)) {
        return false;
      }
    } else if (c == 'n') {
      if (!read_literal("null")) {
        return false;
      }
    } else if (fields[index].integer != nullptr && (c == '-' || base::is_digit(c))) {
      bool ok = false;
      std::int64_t value = 0;
      misfit = read_integer(value, ok);
      if (!ok) {
        return false;
      }
      if (misfit == nullptr) {
        pending[index].set = true;
        pending[index].integer = value;
      }
    } else if (fields[index].integers != nullptr && c == '[') {
      bool ok = false;
      std::vector<std::int64_t> list;  // a misfit keeps what an earlier member stored
      misfit = read_integer_array(list, ok);
      if (!ok) {
        return false;
      }
      if (misfit == nullptr) {
        pending[index].set = true;
        pending[index].integers = std::move(list);
      }
    } else if (fields[index].text != nullptr && c == '"') {
      ++p_;
      std::string& text = pending[index].text;
      text.clear();
      if (!read_string(&text)) {
        return false;
      }
      pending[index].set = true;
    } else {
      misfit = kind_of_value(c);
      if (!skip_value(1)) {
        return false;
      }
    }
    if (misfit != nullptr && !mismatch) {
      mismatch = true;
      message_ = std::string("JSON member \"") + std::string(fields[index].key) + "\" is " +
                 misfit + ", which does not fit its " + field_kind(fields[index]) + " field";
    }
    skip_space();
    if (p_ == end_) {
      return fail_end();
    }
    if (*p_ == '}') {
      ++p_;
      break;
    }
    if (*p_ != ',') {
      return fail_syntax("',' or '}'");
    }
    ++p_;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!pending[i].set) {
      continue;
    }
    if (fields[i].integer != nullptr) {
      *fields[i].integer = pending[i].integer;
    } else if (fields[i].text != nullptr) {
      *fields[i].text = std::move(pending[i].text);
    } else {
      *fields[i].integers = std::move(pending[i].integers);
    }
  }
  return true;
}

}  // namespace

decode_result decode_object(std::string_view text, std::span<const field> fields) {
  parser in(text);
  in.skip_space();
  if (in.at_end()) {
    return {decode_status::syntax_error, "JSON input is empty"};
  }
  const unsigned char c = in.peek();
  if (c == '{') {
    bool mismatch = false;
    if (!in.decode_members(fields, mismatch)) {
      return {decode_status::syntax_error, in.take_message()};
    }
    if (mismatch) {
      return {decode_status::mismatch, in.take_message()};
    }
    return {};
  }
  if (c == 'n') {
    if (!in.read_literal("null")) {
      return {decode_status::syntax_error, in.take_message()};
    }
    return {};
  }
  // Read the whole value first, so that a malformed one is reported as such.
  if (!in.skip_value(0)) {
    return {decode_status::syntax_error, in.take_message()};
  }
  return {decode_status::not_object,
          std::string("JSON value is ") + kind_of_value(c) + ", where an object should be"};
}

bool validate(std::string_view text) {
  parser in(text);
  in.skip_space();
  if (!in.skip_value(0)) {
    return false;
  }
  in.skip_space();
  return in.at_end();
}

}  // namespace json
