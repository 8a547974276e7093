/*
 * Turns template text into a flat list of tokens in a single pass from left to right. The main
 * loop alternates between plain text up to the next "{{" and one action, which is read token by
 * token until its closing delimiter. A position and a line counter move forward together through
 * all the methods, so code that steps over a line break has to count it. A failure is recorded
 * once and passed up as false, which ends the run.
 */
#include "html_template/lexer.h"

#include <algorithm>

#include "base/text.h"

namespace html_template {
namespace {

bool is_ident_start(char c) { return base::is_alpha(c) || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || base::is_digit(c); }
bool is_hex(char c) { return base::hex_value(c) >= 0; }

int count_lines(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

class lexer {
 public:
  explicit lexer(std::string_view in) : in_(in) {}

  // May be called once per object, because it moves the result out.
  lex_result run() {
    bool trim_next = false;  // the action before ended with " -}}"
    while (true) {
      const size_t open = in_.find("{{", pos_);
      const size_t text_end = open == std::string_view::npos ? in_.size() : open;
      std::string_view text = in_.substr(pos_, text_end - pos_);
      // Keeps the line where the text starts, as line_ moves past the text at once. Leading blanks
      // trimmed below push it on by the line breaks they held.
      int text_line = line_;
      line_ += count_lines(text);
      // Needs a blank after the dash, so in "{{-3}}" the dash stays part of the number.
      const bool trim_left = open != std::string_view::npos && open + 3 < in_.size() &&
                             in_[open + 2] == '-' && base::is_space(in_[open + 3]);
      if (trim_next) {
        size_t first = 0;
        while (first < text.size() && base::is_space(text[first])) {
          ++first;
        }
        text_line += count_lines(text.substr(0, first));
        text.remove_prefix(first);
      }
      if (trim_left) {
        while (!text.empty() && base::is_space(text.back())) {
          text.remove_suffix(1);
        }
      }
      // Text that is empty or was trimmed to nothing gives no token, so two actions may follow
      // each other directly.
      if (!text.empty()) {
        push(token_kind::text, text, text_line, false);
      }
      // Cleared before each action, which sets it again only if it closes with a trim marker.
      trim_next = false;
      if (open == std::string_view::npos) {
        push(token_kind::eof, {}, line_, false);
        return std::move(result_);
      }
      // Skips "{{" alone, or "{{" with the dash and one blank.
      pos_ = open + (trim_left ? 4 : 2);
      if (!action(open, trim_next)) {
        // Drops the tokens read so far, so a failed result carries only its error.
        result_.tokens.clear();
        result_.ok = false;
        return std::move(result_);
      }
    }
  }

 private:
  void push(token_kind kind, std::string_view text, int line, bool space) {
    result_.tokens.push_back(token{kind, text, line, space});
  }

  // Returns false so that callers can write "return fail(...)" and stop at once.
  bool fail(int line, std::string message) {
    if (line > action_line_ && message != "unclosed action") {
      // A stray "{{" is the likely fault: say where it is.
      message += " (in the action that begins on line " + std::to_string(action_line_) + ")";
    }
    result_.error_line = line;
    result_.error = std::move(message);
    return false;
  }

  bool starts_with(std::string_view s) const { return in_.substr(pos_).starts_with(s); }

  // Lexes one action whose "{{" is at `open`; pos_ is just past the delimiter (and trim marker).
  bool action(size_t open, bool& trim_next) {
    const int action_line = line_;
    action_line_ = line_;
    if (starts_with("/*")) {
      const size_t close = in_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) {
        return fail(action_line, "unclosed comment");
      }
      // Comments may span lines, which must be counted for the tokens after them.
      line_ += count_lines(in_.substr(pos_, close + 2 - pos_));
      pos_ = close + 2;
      if (starts_with("}}")) {
        pos_ += 2;
        return true;
      }
      if (pos_ < in_.size() && base::is_space(in_[pos_]) &&
          in_.substr(pos_ + 1).starts_with("-}}")) {
        line_ += in_[pos_] == '\n' ? 1 : 0;
        // One blank and the three characters of "-}}".
        pos_ += 4;
        trim_next = true;
        return true;
      }
      return fail(line_, "comment ends before closing delimiter");
    }
    push(token_kind::left_delim, in_.substr(open, pos_ - open), action_line, false);
    while (true) {
      const size_t blank_start = pos_;
      while (pos_ < in_.size() && base::is_space(in_[pos_])) {
        line_ += in_[pos_] == '\n' ? 1 : 0;
        ++pos_;
      }
      // Also stored in the tokens, which otherwise do not show whether blanks stood between them.
      const bool space = pos_ > blank_start;
      if (pos_ >= in_.size()) {
        return fail(action_line, "unclosed action");
      }
      // The blank is required: "{{1 -}}" closes with trimming, while in "{{1-}}" the dash reaches
      // item() and is rejected.
      if (space && starts_with("-}}")) {
        push(token_kind::right_delim, in_.substr(pos_, 3), line_, space);
        pos_ += 3;
        trim_next = true;
        return true;
      }
      if (starts_with("}}")) {
        push(token_kind::right_delim, in_.substr(pos_, 2), line_, space);
        pos_ += 2;
        return true;
      }
      if (!item(space)) {
        return false;
      }
    }
  }

  // Lexes one token inside an action at pos_.
  bool item(bool space) {
    const size_t start = pos_;
    // Taken before a raw string moves line_ on, so a token that spans lines carries the line of
    // its start.
    const int line = line_;
    const char c = in_[pos_];
    const char next = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
    // Stores the text from start to end and moves pos_ there; it returns true so that each case
    // can return it directly.
    auto emit = [&](token_kind kind, size_t end) {
      push(kind, in_.substr(start, end - start), line, space);
      pos_ = end;
      return true;
    };
    switch (c) {
      case '|':
        return emit(token_kind::pipe, pos_ + 1);
      case '(':
        return emit(token_kind::left_paren, pos_ + 1);
      case ')':
        return emit(token_kind::right_paren, pos_ + 1);
      case ',':
        return emit(token_kind::comma, pos_ + 1);
      case '=':
        return emit(token_kind::assign, pos_ + 1);
      case ':':
        if (next != '=') {
          return fail(line, "expected :=");
        }
        return emit(token_kind::declare, pos_ + 2);
      case '"':
      case '\'': {
        size_t q = pos_ + 1;
        while (q < in_.size() && in_[q] != c) {
          // Steps over the backslash so that the character after it cannot close the string:
          // "a\"b" is one token. A line break ends the search even after a backslash, and the
          // check below then reports it.
          if (in_[q] == '\\') {
            ++q;
          }
          if (q >= in_.size() || in_[q] == '\n') {
            break;
          }
          ++q;
        }
        if (q >= in_.size() || in_[q] != c) {
          return fail(line,
                      c == '"' ? "unterminated quoted string" : "unterminated character constant");
        }
        return emit(c == '"' ? token_kind::string : token_kind::char_constant, q + 1);
      }
      case '`': {
        const size_t close = in_.find('`', pos_ + 1);
        if (close == std::string_view::npos) {
          return fail(line, "unterminated raw quoted string");
        }
        // Unlike quoted strings, raw ones may hold line breaks.
        line_ += count_lines(in_.substr(pos_, close - pos_));
        return emit(token_kind::raw_string, close + 1);
      }
      case '$': {
        size_t q = pos_ + 1;
        while (q < in_.size() && is_ident_char(in_[q])) {
          ++q;
        }
        // Joins attached fields into the same token, as in "$x.A". A bare "$" has no name and may
        // still have fields.
        return emit(token_kind::variable, field_chain(q));
      }
      case '.':
        // The character after the dot decides: ".5" is a number, ".X" a field, anything else a
        // lone dot.
        if (base::is_digit(next)) {
          return number(space);
        }
        if (is_ident_start(next)) {
          return emit(token_kind::field, field_chain(pos_));
        }
        return emit(token_kind::dot, pos_ + 1);
      default:
        break;
    }
    // A sign starts a number only if a digit or a dot follows; there is no minus operator.
    if (base::is_digit(c) || ((c == '+' || c == '-') && (base::is_digit(next) || next == '.'))) {
      return number(space);
    }
    // Keywords, true and function names all become identifiers here.
    if (is_ident_start(c)) {
      size_t q = pos_;
      while (q < in_.size() && is_ident_char(in_[q])) {
        ++q;
      }
      return emit(token_kind::identifier, q);
    }
    std::string shown = c == '\n' ? "newline" : std::string("'") + c + "'";
    return fail(line, "unrecognized character in action: " + shown);
  }

  // The end of a chain of ".Name" parts starting at `q`.
  size_t field_chain(size_t q) const {
    // A dot counts only if a name can start after it, so the chain in "$x." ends before the dot.
    while (q + 1 < in_.size() && in_[q] == '.' && is_ident_start(in_[q + 1])) {
      ++q;
      while (q < in_.size() && is_ident_char(in_[q])) {
        ++q;
      }
    }
    return q;
  }

  bool number(bool space) {
    const size_t start = pos_;
    size_t q = pos_;
    // Gives '\0' past the end, which matches none of the tests below, so they need no bounds
    // checks.
    auto at = [&](size_t i) { return i < in_.size() ? in_[i] : '\0'; };
    if (at(q) == '+' || at(q) == '-') {
      ++q;
    }
    // Has its own branch because e is a hex digit here, not the start of an exponent: "0x1e5" is
    // read whole.
    if (at(q) == '0' && (at(q + 1) == 'x' || at(q + 1) == 'X')) {
      q += 2;
      while (is_hex(at(q)) || at(q) == '_') {
        ++q;
      }
    } else {
      while (base::is_digit(at(q)) || at(q) == '_') {
        ++q;
      }
      if (at(q) == '.') {
        ++q;
        while (base::is_digit(at(q))) {
          ++q;
        }
      }
      if (at(q) == 'e' || at(q) == 'E') {
        ++q;
        if (at(q) == '+' || at(q) == '-') {
          ++q;
        }
        while (base::is_digit(at(q))) {
          ++q;
        }
      }
    }
    // Letters or dots stuck to a number make it an error. The rest is read too, so that the
    // message shows "12ab" or "1.2.3" in full.
    if (is_ident_char(at(q)) || at(q) == '.') {
      while (is_ident_char(at(q)) || at(q) == '.') {
        ++q;
      }
      return fail(line_, "bad number syntax: " + std::string(in_.substr(start, q - start)));
    }
    push(token_kind::number, in_.substr(start, q - start), line_, space);
    pos_ = q;
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  int line_ = 1;
  int action_line_ = 1;  // line of the "{{" of the action being read
  lex_result result_;
};

}  // namespace

// A fresh lexer for each call, so no state carries over.
lex_result lex(std::string_view input) { return lexer(input).run(); }

}  // namespace html_template
