/*
 * Maps file extensions to content types, starting from built-in entries and adding those parsed
 * from the host's type files. Parsed entries pass through one normalizing step and land in two
 * maps, one keyed by the extension as written and one by its lower-case form; a lookup tries them
 * in that order. The two file formats differ in precedence: a glob line never replaces a known
 * extension, while a types line does. The process-wide table is filled completely before a
 * reference to it is handed out, and readers take no lock afterwards.
 */
#include "static_files/content_type.h"

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"

namespace static_files {
namespace {

// A carriage return is dropped at the end only: std::getline cuts at the newline, so a line from a
// CRLF file still has its '\r' as the last character.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool token_char(char c) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned they fail the second. Non-ASCII bytes are therefore refused on either kind of
  // platform.
  if (c <= ' ' || c >= 0x7f) {
    return false;
  }
  constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return separators.find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (const char c : s) {
    if (!token_char(c)) {
      return false;
    }
  }
  return true;
}

// The type as the table keeps it: "type/subtype" in lower case, then its "; name=value"
// parameters; nothing when it is not well formed. A text type without a charset gets
// "charset=utf-8".
std::optional<std::string> table_type(std::string_view given) {
  given = trim(given);
  const size_t semicolon = given.find(';');
  // Without a semicolon `find` gives npos and substr takes the whole string. As an example,
  // "Text/X-Foo ; Charset=ISO-8859-1" becomes "text/x-foo; charset=ISO-8859-1": the type and the
  // parameter name are lowered, the value keeps its case.
  const std::string_view essence = trim(given.substr(0, semicolon));
  const size_t slash = essence.find('/');
  // A second slash is refused too, because '/' is a separator and so cannot be part of the subtype
  // token.
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
      !is_token(essence.substr(slash + 1))) {
    return std::nullopt;
  }
  std::string out = base::ascii_lower(essence);
  bool has_charset = false;
  // At the top of each round `params` is either empty or starts with ";", which is why the loop
  // can drop one character unchecked. A bare ";" at the end yields an empty parameter and is
  // skipped, so "text/csv;" is accepted as "text/csv".
  std::string_view params = semicolon == std::string_view::npos ? "" : given.substr(semicolon);
  while (!params.empty()) {
    params.remove_prefix(1);  // the ";"
    const size_t next = params.find(';');
    const std::string_view param = trim(params.substr(0, next));
    params = next == std::string_view::npos ? "" : params.substr(next);
    if (param.empty()) {
      continue;
    }
    const size_t equals = param.find('=');
    if (equals == std::string_view::npos || !is_token(trim(param.substr(0, equals))) ||
        trim(param.substr(equals + 1)).empty()) {
      return std::nullopt;
    }
    const std::string name = base::ascii_lower(trim(param.substr(0, equals)));
    has_charset = has_charset || name == "charset";
    out.append("; ").append(name).append("=").append(trim(param.substr(equals + 1)));
  }
  if (out.starts_with("text/") && !has_charset) {
    out.append("; charset=utf-8");
  }
  return out;
}

}  // namespace

// These entries go into both maps without the normalizing step, so an extension added here must
// already be lower case and a "text/" type must already carry its charset.
type_table::type_table() {
  static constexpr std::pair<std::string_view, std::string_view> built_in[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (const auto& [extension, type] : built_in) {
    exact_.emplace(extension, type);
    lower_.emplace(extension, type);
  }
}

// A malformed type leaves both maps as they were. The lower-case map holds whichever spelling was
// set last: after ".C" and then ".c", both exact entries exist and the lower-case ".c" has the
// second type.
void type_table::set(std::string_view extension, std::string_view type) {
  const std::optional<std::string> kept = table_type(type);
  if (!kept) {
    return;
  }
  exact_.insert_or_assign(std::string(extension), *kept);
  lower_.insert_or_assign(base::ascii_lower(extension), *kept);
}

bool type_table::add_glob_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // The fields are views into `line`, so they hold only until the next getline; `set` makes its
    // own strings from them.
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (true) {
      const size_t colon = rest.find(':');
      fields.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
    // Three fields are needed because the type and the glob are read by index below; a fourth, the
    // flags, is ignored.
    if (fields.size() < 3 || fields[0].empty()) {
      continue;
    }
    const std::string_view glob = trim(fields[2]);
    if (glob.size() < 3 || !glob.starts_with("*.")) {
      continue;
    }
    // Dropping only the star keeps the dot, so "*.foo" gives the key ".foo".
    const std::string_view extension = glob.substr(1);
    if (extension.find_first_of("?*[") != std::string_view::npos) {
      continue;
    }
    // The file lists the heaviest glob first, so the first type seen for an extension wins.
    if (exact_.contains(extension)) {
      continue;
    }
    set(extension, fields[1]);
  }
  return true;
}

bool type_table::add_types_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (true) {
      const size_t start = rest.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(start);
      const size_t end = rest.find_first_of(" \t\r");
      fields.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end);
    }
    // A field always starts at a non-blank character, so none is empty and front() has something
    // to read.
    if (fields.size() < 2 || fields[0].front() == '#') {
      continue;
    }
    // A field starting with "#" ends the entry: "application/x-two two three # four" sets ".two"
    // and ".three" but not ".four".
    for (size_t i = 1; i < fields.size() && fields[i].front() != '#'; ++i) {
      set("." + std::string(fields[i]), fields[0]);
    }
  }
  return true;
}

// The result points into the table's own strings, so it must not outlive the table or a later
// replacement of that entry.
std::string_view type_table::lookup(std::string_view extension) const {
  if (extension.empty()) {
    return {};
  }
  if (const auto it = exact_.find(extension); it != exact_.end()) {
    return it->second;
  }
  char lower[16];  // extensions of the table are short; a longer one is looked up as a string
  // Folding into the stack buffer avoids an allocation. Sixteen characters still fit, since the
  // view carries the length and no terminator is stored.
  if (extension.size() <= sizeof lower) {
    for (size_t i = 0; i < extension.size(); ++i) {
      lower[i] = base::ascii_lower(extension[i]);
    }
    const auto it = lower_.find(std::string_view(lower, extension.size()));
    return it == lower_.end() ? std::string_view() : std::string_view(it->second);
  }
  if (const auto it = lower_.find(base::ascii_lower(extension)); it != lower_.end()) {
    return it->second;
  }
  return {};
}

type_table load_type_table(std::span<const std::string> glob_files,
                           std::span<const std::string> type_files) {
  type_table table;
  for (const std::string& path : glob_files) {
    // Being readable is what ends the search, even if no line of the file yields an entry; the
    // types files are then not opened.
    if (table.add_glob_file(path)) {
      return table;
    }
  }
  for (const std::string& path : type_files) {
    (void)table.add_types_file(path);  // a missing file is the normal case on most hosts
  }
  return table;
}

const type_table& host_type_table() {
  // Concurrent first callers wait here until the load is done, and call_once makes the pointer
  // visible to them, so it needs no atomic. If loading throws, the flag stays unset and a later
  // call tries again.
  static std::once_flag once;
  static const type_table* table = nullptr;
  std::call_once(once, [] {
    const std::array<std::string, 2> glob_files = {"/usr/local/share/mime/globs2",
                                                   "/usr/share/mime/globs2"};
    const std::array<std::string, 4> type_files = {"/etc/mime.types", "/etc/apache2/mime.types",
                                                   "/etc/apache/mime.types",
                                                   "/etc/httpd/conf/mime.types"};
    // Kept for the life of the process and never destroyed, so a request served while the
    // process exits cannot meet a table being torn down.
    table = new type_table(load_type_table(glob_files, type_files));
  });
  return *table;
}

std::string_view file_extension(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: in "lib.d/README" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return name.substr(dot);
}

}  // namespace static_files
