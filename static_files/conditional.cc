#include "static_files/conditional.h"

#include <optional>

#include "base/text.h"
#include "server/http_date.h"

namespace static_files {
namespace {

// Length of the entity tag (W/"..." or "...") at the start of `s`, or 0 when there is none.
size_t entity_tag_length(std::string_view s) {
  size_t at = s.starts_with("W/") ? 2 : 0;
  if (at >= s.size() || s[at] != '"') {
    return 0;
  }
  for (++at; at < s.size(); ++at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"') {
      return at + 1;
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) {
      return 0;
    }
  }
  return 0;
}

// Whether the list of "If-Match" or "If-None-Match" holds "*". The scan stops at the first
// element that is neither "*" nor an entity tag: nothing after it can be trusted to be a list.
bool tag_list_has_star(std::string_view list) {
  while (true) {
    list = base::trim_blanks(list);
    if (list.empty()) {
      return false;
    }
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') {
      const std::string_view after = base::trim_blanks(list.substr(1));
      return after.empty() || after.front() == ',';
    }
    const size_t n = entity_tag_length(list);
    if (n == 0) {
      return false;
    }
    list.remove_prefix(n);
  }
}

bool unmodified_since(std::string_view header, modification_time mtime) {
  const std::optional<std::time_t> date = server::parse_http_date(header);
  return !date || mtime.unknown() || mtime.seconds <= *date;
}

bool range_stands(std::string_view if_range, modification_time mtime) {
  if (entity_tag_length(base::trim_blanks(if_range)) != 0) {
    return false;
  }
  const std::optional<std::time_t> date = server::parse_http_date(if_range);
  return date && *date == mtime.seconds;
}

}  // namespace

bool not_modified_since(std::string_view header, modification_time mtime) {
  if (header.empty() || mtime.unknown()) {
    return false;
  }
  const std::optional<std::time_t> date = server::parse_http_date(header);
  return date && mtime.seconds <= *date;
}

conditional_decision evaluate_conditionals(const conditional_headers& h, modification_time mtime) {
  if (!h.if_match.empty()) {
    if (!tag_list_has_star(h.if_match)) {
      return {precondition::failed, false};
    }
  } else if (!h.if_unmodified_since.empty() && !unmodified_since(h.if_unmodified_since, mtime)) {
    return {precondition::failed, false};
  }
  if (!h.if_none_match.empty()) {
    if (tag_list_has_star(h.if_none_match)) {
      return {precondition::not_modified, false};
    }
  } else if (not_modified_since(h.if_modified_since, mtime)) {
    return {precondition::not_modified, false};
  }
  bool use_range = !h.range.empty();
  if (use_range && !h.if_range.empty()) {
    use_range = range_stands(h.if_range, mtime);
  }
  return {precondition::proceed, use_range};
}

}  // namespace static_files
