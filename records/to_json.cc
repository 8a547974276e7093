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

template <class T>
void put(layout& out, const std::vector<T>& list) {
  if (list.empty()) {
    out.null();
    return;
  }
  out.open('[');
  for (const T& v : list) {
    out.element();
    put(out, v);
  }
  out.close(']');
}

std::size_t size_of(const task& v) { return task_size + v.Name.size(); }
std::size_t size_of(const historyData& v) { return history_size + v.Time.size(); }

template <class T>
std::size_t size_of(const std::vector<T>& list) {
  std::size_t n = 32;
  for (const T& v : list) {
    n += size_of(v);
  }
  return n;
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
  layout out(size_of(list));
  out.open('{');
  out.key(name);
  put(out, list);
  out.close('}');
  return out.take();
}

}  // namespace

std::string to_json(const loginInput& value) {
  layout out(32 + value.Name.size());
  out.open('{');
  out.key("name");
  out.text(value.Name);
  out.close('}');
  return out.take();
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
