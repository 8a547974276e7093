#include "records/to_json.h"

#include <cstddef>
#include <string_view>

#include "json/writer.h"

namespace records {
namespace {

using json::layout;

// Rough sizes of one rendered record at the depth of a list element, so that the buffer is
// reserved once; escapes that lengthen a text may still make it grow.
constexpr std::size_t task_size = 120;
constexpr std::size_t history_size = 180;

void put(layout& out, const task& v) {
  out.open('{');
  out.key("tid");
  out.integer(v.TID);
  out.key("name");
  out.text(v.Name);
  out.key("points");
  out.integer(v.Points);
  out.close('}');
}

void put(layout& out, const historyData& v) {
  out.open('{');
  out.key("uid");
  out.integer(v.UID);
  out.key("tid");
  out.integer(v.TID);
  out.key("time");
  out.text(v.Time);
  out.key("pointsGained");
  out.integer(v.PointsGained);
  out.close('}');
}

// Every list of the API writes an empty list as null.
template <class T>
void put(layout& out, const std::vector<T>& list) {
  json::put_array(out, list, json::empty_list::null, [](layout& o, const T& v) { put(o, v); });
}

std::size_t size_of(const task& v) { return task_size + v.Name.size(); }
std::size_t size_of(const historyData& v) { return history_size + v.Time.size(); }

template <class T>
std::size_t size_of(const std::vector<T>& list) {
  return json::array_size(list, 32, [](const T& v) { return size_of(v); });
}

// A record or a list as the whole document.
template <class T>
std::string render(const T& value) {
  layout out(size_of(value));
  put(out, value);
  return out.take();
}

// An object whose one member `name` holds a list.
template <class T>
std::string render_wrapped(std::string_view name, const std::vector<T>& list) {
  return json::one_member_object(name, size_of(list), [&](layout& o) { put(o, list); });
}

}  // namespace

std::string to_json(const loginInput& value) {
  return json::one_member_object("name", 32 + value.Name.size(),
                                 [&](layout& out) { out.text(value.Name); });
}

std::string to_json(const loginOutput& value) {
  layout out(80 + value.Name.size() + value.Role.size());
  out.open('{');
  out.key("uid");
  out.integer(value.UID);
  out.key("name");
  out.text(value.Name);
  out.key("role");
  out.text(value.Role);
  out.close('}');
  return out.take();
}

std::string to_json(const task& value) { return render(value); }
std::string to_json(const historyData& value) { return render(value); }
std::string to_json(const std::vector<task>& value) { return render(value); }
std::string to_json(const std::vector<historyData>& value) { return render(value); }
std::string to_json(const taskArray& value) { return render_wrapped("tasks", value.Tasks); }
std::string to_json(const historyArray& value) { return render_wrapped("history", value.History); }

}  // namespace records
