#pragma once

// The lexer: splits a template's text into plain text and the tokens of its actions.
//
// Actions are delimited by "{{" and "}}". "{{- " trims the blanks (spaces, tabs, line breaks) of
// the text before it and " -}}" those of the text after it; the blank next to the dash is
// required, so "{{-3}}" is the number -3. A comment "{{/* ... */}}" (which may also carry trim
// markers) produces no token. Tokens point into the input, which must outlive them.

#include <string>
#include <string_view>
#include <vector>

namespace html_template {

enum class token_kind {
  text,         // plain text between actions, trimmed as the markers say
  left_delim,   // "{{" (or "{{- ")
  right_delim,  // "}}" (or " -}}")
  identifier,   // a keyword, a function name, true, false, nil
  field,        // ".Name" or a chain ".A.B"
  variable,     // "$", "$x", with an attached field chain ("$x.A")
  dot,          // "."
  string,       // a quoted string, quotes included
  raw_string,   // a back-quoted string, quotes included
  char_constant,
  number,
  pipe,  // "|"
  left_paren,
  right_paren,
  comma,
  declare,  // ":="
  assign,   // "="
  eof,
};

struct token {
  token_kind kind;
  std::string_view text;
  int line;                   // line of the token's first character, from 1
  bool space_before = false;  // whether blanks separate it from the token before
};

struct lex_result {
  std::vector<token> tokens;  // ends with eof when ok
  bool ok = true;
  int error_line = 0;
  std::string error;  // e.g. "unclosed action"
};

// Never throws for any input; a malformed action gives ok == false with the line where it fails
// ("unclosed action" names the line of its "{{").
[[nodiscard]] lex_result lex(std::string_view input);

}  // namespace html_template
