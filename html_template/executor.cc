/*
 * Runs an escaped program and appends what it prints to a string. The executor walks the node
 * lists recursively, passing the current dot down, and evaluates the pipelines of actions,
 * branches and calls. Its functions return false on failure after storing the message in error_,
 * and callers pass that straight up, so the first failure ends the run. Variables live in one
 * stack, vars_, which branches cut back to its earlier size and calls replace for their duration.
 */
#include "html_template/executor.h"

#include <vector>

#include "base/failure.h"
#include "html_template/functions.h"
#include "html_template/sanitizers.h"

namespace html_template {
namespace {

// Calls and nesting together: a template that calls itself forever stops here, well within the
// stack of a connection thread.
constexpr int max_depth = 100;

class executor {
 public:
  // Keeps references to both arguments, so they must outlive the executor.
  executor(const escaped_program& p, std::string& out) : program_(p), out_(out) {}

  base::failure run() {
    auto it = program_.templates.find(program_.entry);
    if (it == program_.templates.end()) {
      return "no such template \"" + program_.entry + "\"";
    }
    // Errors show the name the template was defined with, not its key, which may also encode a
    // place.
    name_ = it->second.name;
    // The top level has no value for "$" or for the dot.
    vars_.push_back({"$", value{}});
    if (!list(it->second.root, value{})) {
      return error_;
    }
    return std::nullopt;
  }

 private:
  struct variable {
    std::string name;
    value v;
  };

  // Returns false so that callers can fail in one statement. A message reads like "index.html:3:
  // undefined variable: $x".
  [[gnu::noinline]] bool fail(int line, const std::string& message) {
    error_ = name_ + ":" + std::to_string(line) + ": " + message;
    return false;
  }

  bool list(const node_list& nodes, const value& dot) {
    if (++depth_ > max_depth) {
      return fail(nodes.empty() ? 0 : nodes.front().line,
                  "exceeded maximum template depth (" + std::to_string(max_depth) + ")");
    }
    for (const node& n : nodes) {
      if (!run_node(n, dot)) {
        return false;
      }
    }
    // Skipped on failure, which does no harm because the run ends there.
    --depth_;
    return true;
  }

  // list, run_node and the functions for branches and calls recurse once per level of nesting
  // or call, on the stack of the thread that renders; work that needs objects of its own is done
  // out of line to keep their frames small.
  bool run_node(const node& n, const value& dot) {
    switch (n.type) {
      // The escaper has already rewritten this text for its place, so it goes out as it is.
      case node::kind::text:
        out_.append(n.text);
        return true;
      case node::kind::action:
        return run_action(n, dot);
      case node::kind::if_node:
      case node::kind::with_node:
        return run_branches(n, dot);
      case node::kind::range_node:
        return run_range(n, dot);
      case node::kind::call:
        return run_call(n, dot);
    }
    return true;
  }

  [[gnu::noinline]] bool run_action(const node& n, const value& dot) {
    value v;
    if (!eval_pipeline(*n.pipe, dot, v)) {
      return false;
    }
    if (!n.pipe->variables.empty() || v.type == value::kind::none) {
      return true;  // a declaration prints nothing, and so does no value
    }
    print(n.escapers, v);
    return true;
  }

  bool run_branches(const node& n, const value& dot) {
    // Taken before the pipeline runs, so variables declared in the condition go away along with
    // those of the chosen branch.
    const size_t scope = vars_.size();
    value v;
    if (!eval_pipeline(*n.pipe, dot, v)) {
      return false;
    }
    bool ok = true;
    if (v.truth()) {
      // Only the main branch of with changes the dot; its else keeps the outer one. v stays in
      // this frame because the list refers to it as its dot.
      ok = list(n.list, n.type == node::kind::with_node ? v : dot);
    } else {
      ok = list(n.else_list, dot);
    }
    pop_scope(scope);
    return ok;
  }

  bool run_range(const node& n, const value& dot) {
    const size_t scope = vars_.size();
    // False means that evaluation failed or there was something to iterate over, and the error is
    // already set.
    if (!range_is_empty(n, dot)) {
      return false;
    }
    const bool ok = list(n.else_list, dot);
    pop_scope(scope);
    return ok;
  }

  // Ranging over no value runs the body zero times; over anything else it fails.
  [[gnu::noinline]] bool range_is_empty(const node& n, const value& dot) {
    value v;
    if (!eval_pipeline(*n.pipe, dot, v, true)) {
      return false;
    }
    if (v.type != value::kind::none) {
      return fail(n.line, "range can't iterate over " + v.text());
    }
    return true;
  }

  bool run_call(const node& n, const value& dot) {
    const escaped_template* body = nullptr;
    value arg;
    // The argument is evaluated before enter, while the caller's variables and name are still in
    // place.
    if (!call_argument(n, dot, body, arg)) {
      return false;
    }
    std::vector<variable> outer;
    std::string caller;
    enter(*body, arg, outer, caller);
    const bool ok = list(body->root, arg);
    leave(ok, outer, caller);
    return ok;
  }

  [[gnu::noinline]] bool call_argument(const node& n, const value& dot,
                                       const escaped_template*& body, value& arg) {
    auto it = program_.templates.find(n.text);
    if (it == program_.templates.end()) {
      return fail(n.line, "no such template");  // the escaper made every call it kept
    }
    body = &it->second;
    // Without a pipeline, arg keeps its initial empty value and the call succeeds.
    return !n.pipe || eval_pipeline(*n.pipe, dot, arg);
  }

  // A called template sees only "$", set to its argument.
  [[gnu::noinline]] void enter(const escaped_template& t, const value& arg,
                               std::vector<variable>& outer, std::string& caller) {
    // The caller's variables are moved aside, not copied, and leave puts them back.
    outer = std::move(vars_);
    vars_ = {{"$", arg}};
    caller = std::move(name_);
    name_ = t.name;
  }

  [[gnu::noinline]] void leave(bool ok, std::vector<variable>& outer, std::string& caller) {
    if (ok) {
      name_ = std::move(caller);  // on failure the error names the template that failed
    }
    vars_ = std::move(outer);
  }

  // Only shrinks: scope is a size taken before the declarations being removed.
  [[gnu::noinline]] void pop_scope(size_t scope) { vars_.resize(scope); }

  void print(const std::vector<escaper>& escapers, const value& v) {
    if (escapers.empty()) {
      out_ += v.text();
      return;
    }
    // The first escaper gets the typed value, so it can tell a number from a string; later ones
    // get the text made so far. In a script attribute, x becomes a quoted script string and then
    // has its quotes written as entities.
    std::string text = sanitize(escapers.front(), v);
    for (size_t k = 1; k < escapers.size(); ++k) {
      text = sanitize(escapers[k], value::of_string(std::move(text)));
    }
    out_ += text;
  }

  // Evaluates `p`; its declarations take the result. For a range the declared variables are
  // declared only, as no element is ever taken from the empty value set.
  bool eval_pipeline(const pipeline& p, const value& dot, value& result, bool range = false) {
    value v;
    bool have_prev = false;
    for (const command& c : p.commands) {
      value next;
      // The first command has no previous result; each later one is offered the result of the
      // command before it.
      if (!eval_command(c, p.line, dot, have_prev ? &v : nullptr, next)) {
        return false;
      }
      v = std::move(next);
      have_prev = true;
    }
    if (p.assign) {
      for (const std::string& name : p.variables) {
        // Searches from the newest variable back, so an inner variable hides an outer one of the
        // same name, which keeps its value.
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
          if (it->name == name) {
            it->v = range ? value{} : v;
            break;
          }
        }
      }
    } else {
      for (const std::string& name : p.variables) {
        vars_.push_back({name, range ? value{} : v});
      }
    }
    // Moved only after the variables have taken their copies. A range still gets the real value
    // here, which it needs for its emptiness check.
    result = std::move(v);
    return true;
  }

  bool eval_command(const command& c, int line, const value& dot, const value* prev,
                    value& result) {
    const operand& first = c.args.front();
    if (first.type != operand::kind::function) {
      return eval_operand(first, line, dot, result);
    }
    std::vector<value> args;
    for (size_t k = 1; k < c.args.size(); ++k) {
      value a;
      if (!eval_operand(c.args[k], line, dot, a)) {
        return false;
      }
      args.push_back(std::move(a));
    }
    // The piped value becomes the last argument: with a previous result of 5, a command "f 1"
    // calls f with 1 and 5.
    if (prev != nullptr) {
      args.push_back(*prev);
    }
    call_result r = call_function(first.name, args);
    if (r.error) {
      return fail(line, "error calling " + first.name + ": " + *r.error);
    }
    result = std::move(r.result);
    return true;
  }

  bool eval_operand(const operand& o, int line, const value& dot, value& result) {
    value v;
    switch (o.type) {
      case operand::kind::dot:
        v = dot;
        break;
      case operand::kind::variable: {
        bool found = false;
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
          if (it->name == o.name) {
            v = it->v;
            found = true;
            break;
          }
        }
        if (!found) {
          return fail(line, "undefined variable: " + o.name);
        }
        break;
      }
      case operand::kind::literal:
        v = o.literal;
        break;
      // A function used as an operand is called without arguments.
      case operand::kind::function: {
        call_result r = call_function(o.name, {});
        if (r.error) {
          return fail(line, "error calling " + o.name + ": " + *r.error);
        }
        v = std::move(r.result);
        break;
      }
      case operand::kind::nested:
        if (!eval_pipeline(*o.nested, dot, v)) {
          return false;
        }
        break;
    }
    // A field of no value is again no value, so .X.Y on an empty dot succeeds and prints nothing.
    // On any other kind the first field fails.
    for (const std::string& field : o.fields) {
      if (v.type != value::kind::none) {
        return fail(line, "can't evaluate field " + field + " in type " + v.kind_name());
      }
    }
    result = std::move(v);
    return true;
  }

  const escaped_program& program_;
  std::string& out_;
  std::string name_;
  std::string error_;
  std::vector<variable> vars_;
  int depth_ = 0;
};

}  // namespace

// On failure, out keeps whatever was appended before the error.
base::failure execute(const escaped_program& program, std::string& out) {
  return executor(program, out).run();
}

}  // namespace html_template
