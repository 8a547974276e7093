#include "html_template/escaper.h"

#include <optional>
#include <set>
#include <vector>

#include "base/failure.h"
#include "html_template/markup_context.h"

namespace html_template {
namespace {

std::string key_for(std::string_view name, const context& c) {
  if (c == context{}) {
    return std::string(name);
  }
  std::string key(name);
  key += '$';
  for (int v : {static_cast<int>(c.state), static_cast<int>(c.delimiter),
                static_cast<int>(c.in_url), static_cast<int>(c.next_slash),
                static_cast<int>(c.attribute), static_cast<int>(c.in_element),
                static_cast<int>(c.in_class), static_cast<int>(c.comment_spans_lines)}) {
    key += std::to_string(v);
    key += '.';
  }
  key += c.open_braces;
  return key;
}

// Analysis deeper than this (nesting plus chains of calls) is refused rather than risk the stack
// of the thread that runs it.
constexpr int max_depth = 100;

class analyser {
 public:
  explicit analyser(const tree_map& set) : set_(set) {}

  // Escapes template `name` for the context `c` it is called in, and moves `c` to where it ends.
  // `key` receives the name of the escaped copy.
  bool escape_template(std::string_view name, int line, std::string_view caller, context& c,
                       std::string& key) {
    const tree* t = nullptr;
    node_list* escaped = nullptr;
    if (!begin_template(name, line, caller, c, key, t, escaped)) {
      return false;
    }
    if (t == nullptr) {
      return true;  // escaped before, or a recursive call
    }
    const context start = c;
    if (!escape_list(t->root, t->name, c, *escaped)) {
      return false;
    }
    return finish_template(name, key, start, c);
  }

  std::string error;
  escaped_program program_;

 private:
  // Gives `t` (and where its escaped copy goes) when the template must be escaped now.
  [[gnu::noinline]] bool begin_template(std::string_view name, int line, std::string_view caller,
                                        context& c, std::string& key, const tree*& t,
                                        node_list*& escaped) {
    key = key_for(name, c);
    if (auto done = ends_.find(key); done != ends_.end()) {
      c = done->second;
      return true;
    }
    if (in_progress_.contains(key)) {
      assumed_.insert(key);  // a recursive call: assume it ends where it started, checked below
      return true;
    }
    auto it = set_.find(name);
    if (it == set_.end()) {
      return fail(caller, line, "no such template \"" + std::string(name) + "\"");
    }
    in_progress_.insert(key);
    t = &it->second;
    escaped_template& entry = program_.templates[key];  // map entries stay where they are
    entry.name = it->second.name;
    escaped = &entry.root;
    return true;
  }

  [[gnu::noinline]] bool finish_template(std::string_view name, const std::string& key,
                                         const context& start, const context& end) {
    in_progress_.erase(key);
    if (assumed_.contains(key) && !(end == start)) {
      return fail(name, 0, "cannot compute the output context of a recursive template");
    }
    ends_.emplace(key, end);
    return true;
  }

  [[gnu::noinline]] bool fail(std::string_view name, int line, const std::string& message) {
    error = std::string(name);
    if (line > 0) {
      error += ":" + std::to_string(line);
    }
    error += ": " + message;
    return false;
  }

  bool escape_list(const node_list& in, const std::string& name, context& c, node_list& out) {
    if (++depth_ > max_depth) {
      return fail(name, in.empty() ? 0 : in.front().line, "templates nested too deeply");
    }
    for (const node& n : in) {
      if (!escape_node(n, name, c, out)) {
        return false;
      }
    }
    --depth_;
    return true;
  }

  // escape_list, escape_node and the functions for branches, ranges and calls recurse once per
  // level of nesting or call, on the stack of the thread that renders; the work that needs
  // objects of its own is done out of line to keep their frames small.
  bool escape_node(const node& n, const std::string& name, context& c, node_list& out) {
    switch (n.type) {
      case node::kind::text:
        return escape_text(n, name, c, out);
      case node::kind::action:
        return escape_value_action(n, name, c, out);
      case node::kind::if_node:
      case node::kind::with_node:
        return escape_branches(n, name, c, copy_node(n, out));
      case node::kind::range_node:
        return escape_range(n, name, c, copy_node(n, out));
      case node::kind::call:
        return escape_template(n.text, n.line, name, c, copy_node(n, out).text);
    }
    return true;
  }

  // A copy of `n` without its text, lists or escapers, added to `out`.
  [[gnu::noinline]] static node& copy_node(const node& n, node_list& out) {
    node& copy = out.emplace_back();
    copy.type = n.type;
    copy.line = n.line;
    copy.pipe = n.pipe;
    return copy;
  }

  [[gnu::noinline]] bool escape_text(const node& n, const std::string& name, context& c,
                                     node_list& out) {
    node t;
    t.type = node::kind::text;
    t.line = n.line;
    if (base::failure e = advance(c, n.text, t.text)) {
      return fail(name, n.line, *e);
    }
    if (!t.text.empty()) {
      out.push_back(std::move(t));
    }
    return true;
  }

  [[gnu::noinline]] bool escape_value_action(const node& n, const std::string& name, context& c,
                                             node_list& out) {
    node& a = out.emplace_back(n);
    if (base::failure e = escapers_for(c, a.escapers)) {
      return fail(name, n.line, *e);
    }
    return true;
  }

  bool escape_branches(const node& n, const std::string& name, context& c, node& b) {
    context then_c = c;
    context else_c = c;
    if (!escape_list(n.list, name, then_c, b.list) ||
        !escape_list(n.else_list, name, else_c, b.else_list)) {
      return false;
    }
    return join_branches(n, name, then_c, else_c, c);
  }

  [[gnu::noinline]] bool join_branches(const node& n, const std::string& name,
                                       const context& then_c, const context& else_c, context& c) {
    std::optional<context> joined = join(then_c, else_c);
    if (!joined) {
      const char* kind = n.type == node::kind::if_node     ? "if"
                         : n.type == node::kind::with_node ? "with"
                                                           : "range";
      return fail(name, n.line,
                  std::string("{{") + kind + "}} branches end in different contexts: " +
                      describe(then_c) + " and " + describe(else_c));
    }
    c = *joined;
    return true;
  }

  bool escape_range(const node& n, const std::string& name, context& c, node& r) {
    // The body may run after itself: it must start and end in one context.
    context body_c = c;
    if (!escape_list(n.list, name, body_c, r.list)) {
      return false;
    }
    context loop = c;
    if (!join_loop(n, name, body_c, loop)) {
      return false;
    }
    if (!(loop == c)) {
      r.list.clear();
      body_c = loop;
      if (!escape_list(n.list, name, body_c, r.list) || !join_loop(n, name, body_c, loop)) {
        return false;
      }
    }
    context else_c = c;
    if (!escape_list(n.else_list, name, else_c, r.else_list)) {
      return false;
    }
    c = loop;
    return join_branches(n, name, loop, else_c, c);
  }

  // Joins the context where the body of a range ends into `loop`, where it starts.
  [[gnu::noinline]] bool join_loop(const node& n, const std::string& name, const context& body_c,
                                   context& loop) {
    std::optional<context> joined = join(loop, body_c);
    if (!joined) {
      return fail(name, n.line,
                  "{{range}} body ends " + describe(body_c) + " but starts " + describe(loop));
    }
    loop = *joined;
    return true;
  }

  const tree_map& set_;
  std::map<std::string, context, std::less<>> ends_;
  std::set<std::string, std::less<>> in_progress_;
  std::set<std::string, std::less<>> assumed_;
  int depth_ = 0;
};

}  // namespace

escape_result escape(const tree_map& set, std::string_view name) {
  escape_result result;
  if (!set.contains(name)) {
    result.error = "no such template \"" + std::string(name) + "\"";
    return result;
  }
  analyser a(set);
  context c;
  std::string key;
  if (!a.escape_template(name, 0, name, c, key)) {
    result.error = std::move(a.error);
    return result;
  }
  if (c.state != markup_state::text) {
    result.error = std::string(name) + ": ends in a non-text context: " + describe(c);
    return result;
  }
  result.ok = true;
  result.program = std::move(a.program_);
  result.program.entry = std::move(key);
  return result;
}

}  // namespace html_template
