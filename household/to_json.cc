/*
 * Renders records and errors as JSON text through overloaded put functions that write to one
 * layout. The to_json functions first estimate the length with size_of, pass it on as the room to
 * reserve, then write keys and values in order. Replies that hold a single list share
 * render_wrapped, while a page of completions writes its two numbers ahead of its list.
 */
#include "household/to_json.h"

#include <cstddef>
#include <vector>

#include "json/writer.h"

namespace household {
namespace {

using json::layout;

// Rough sizes of one rendered record at the depth of a list element, so that the buffer is
// reserved once; escapes that lengthen a text may still make it grow.
constexpr std::size_t member_size = 110;
constexpr std::size_t chore_size = 260;
constexpr std::size_t completion_size = 200;

void put(layout& out, const member& v) {
  out.open('{');
  out.key("uid");
  out.integer(v.uid);
  out.key("name");
  out.text(v.name);
  out.key("role");
  out.text(v.role);
  out.close('}');
}

// This must stand before the list template: for a plain number, argument-dependent lookup never
// searches this namespace, so an overload declared later would not be found for a chore's turns.
void put(layout& out, std::int64_t v) { out.integer(v); }

// Declared ahead of the list template because argument-dependent lookup does not reach into an
// unnamed namespace.
void put(layout& out, const chore& v);
void put(layout& out, const completion& v);

// Every list here writes an empty list as [], unlike the API's.
template <class T>
void put(layout& out, const std::vector<T>& list) {
  json::put_array(out, list, json::empty_list::brackets, [](layout& o, const T& v) { put(o, v); });
}

void put(layout& out, const chore& v) {
  out.open('{');
  out.key("tid");
  out.integer(v.tid);
  out.key("repeat");
  out.text(v.repeat);
  out.key("every");
  out.integer(v.every);
  out.key("weekdays");
  out.integer(v.weekdays);
  out.key("assign");
  out.text(v.assign);
  out.key("assignee");
  out.integer(v.assignee);
  out.key("turns");
  put(out, v.turns);
  out.key("since");
  out.text(v.since);
  out.close('}');
}

void put(layout& out, const completion& v) {
  out.open('{');
  out.key("position");
  out.integer(v.position);
  out.key("uid");
  out.integer(v.uid);
  out.key("tid");
  out.integer(v.tid);
  out.key("time");
  out.text(v.time);
  out.key("pointsGained");
  out.integer(v.points_gained);
  out.close('}');
}

// Texts count by their raw bytes: "demo" with role "admin" gives 110 + 4 + 5 = 119, against 99
// bytes written in a list.
std::size_t size_of(const member& v) { return member_size + v.name.size() + v.role.size(); }
// In a chore list each turn has its own line behind 16 blanks, which leaves 16 of the 32 for
// digits, comma and line break. Two turns give 260 + 64 = 324.
std::size_t size_of(const chore& v) { return chore_size + 32 * v.turns.size(); }
std::size_t size_of(const completion& v) { return completion_size + v.time.size(); }

template <class T>
std::size_t size_of(const std::vector<T>& list) {
  return json::array_size(list, 64, [](const T& v) { return size_of(v); });
}

// An object whose one member `name` holds a list.
template <class T>
std::string render_wrapped(std::string_view name, const std::vector<T>& list) {
  return json::one_member_object(name, size_of(list), [&](layout& o) { put(o, list); });
}

}  // namespace

std::string to_json(const roster& value) { return render_wrapped("members", value.members); }

// A lone chore's keys are indented by 4 blanks, not the 12 of a list element that size_of assumes,
// so the same estimate leaves more slack here.
std::string to_json(const chore& value) {
  layout out(size_of(value));
  put(out, value);
  return out.take();
}

std::string to_json(const chore_list& value) { return render_wrapped("chores", value.chores); }

std::string to_json(const completions_page& value) {
  layout out(size_of(value.completions));
  out.open('{');
  out.key("generation");
  out.integer(value.generation);
  out.key("position");
  out.integer(value.position);
  out.key("completions");
  put(out, value.completions);
  out.close('}');
  return out.take();
}

std::string error_json(std::string_view message) {
  return json::one_member_object("error", 32 + message.size(),
                                 [&](layout& out) { out.text(message); });
}

std::string error_json(std::string_view message, std::int64_t generation) {
  layout out(64 + message.size());
  out.open('{');
  out.key("error");
  out.text(message);
  out.key("generation");
  out.integer(generation);
  out.close('}');
  return out.take();
}

std::string error_json(std::string_view message, std::string_view command) {
  layout out(64 + message.size() + command.size());
  out.open('{');
  out.key("error");
  out.text(message);
  out.key("command");
  out.text(command);
  out.close('}');
  return out.take();
}

}  // namespace household
