/*
 * Holds the parsed templates and runs them by name. parse fills trees_; the first execute of a
 * name works out its escaped program from them, and later runs reuse it. Errors come back as text
 * with the engine's name in front.
 */
#include "html_template/template_set.h"

#include "base/failure.h"
#include "html_template/executor.h"
#include "html_template/parser.h"

namespace html_template {
namespace {

std::string engine_error(std::string_view text) {
  std::string out(engine_name);
  out += ": ";
  out += text;
  return out;
}

}  // namespace

template_set::template_set() { trees_.emplace(std::string(), tree{}); }

base::failure template_set::parse(std::string_view source, std::string_view name,
                                  std::string_view text) {
  std::optional<parse_error> e = html_template::parse(name, text, trees_);
  if (!e) {
    return std::nullopt;
  }
  return engine_error(std::string(source) + ":" + std::to_string(e->line) + ": " + e->message);
}

std::vector<std::string> template_set::names() const {
  std::vector<std::string> out;
  out.reserve(trees_.size());
  for (const auto& [name, t] : trees_) {
    out.push_back(name);
  }
  return out;
}

base::failure template_set::execute(std::string_view name, std::string& out) const {
  const escape_result* analysis = nullptr;
  {
    // Guards the lookup and the analysis only; the program runs after the lock is released, so
    // executions can overlap. parse does not take this lock, so it must not run alongside execute.
    std::scoped_lock lock(analysis_mutex_);
    auto it = analysed_.find(name);
    if (it == analysed_.end()) {
      // A failed analysis is stored too, so later calls report the same error without repeating
      // the work.
      auto result = std::make_unique<const escape_result>(escape(trees_, name));
      it = analysed_.emplace(std::string(name), std::move(result)).first;
    }
    analysis = it->second.get();  // entries are never replaced or erased
  }
  if (!analysis->ok) {
    return engine_error(analysis->error);
  }
  if (base::failure e = html_template::execute(analysis->program, out)) {
    return engine_error(*e);
  }
  return std::nullopt;
}

}  // namespace html_template
