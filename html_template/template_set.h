#pragma once

// A set of named templates: what the page folder parses into, and how a template of it renders.
//
// The set is filled by `parse` before it is shared and only read afterwards. Rendering a template
// runs its escaping analysis once, at its first rendering, under the set's own lock (a rendering
// that comes meanwhile waits for it); every later rendering, from any thread, reuses the result.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "html_template/escaper.h"
#include "html_template/tree.h"

namespace html_template {

// The name every error text of the engine begins with ("html_template: ...").
inline constexpr std::string_view engine_name = "html_template";

class template_set {
 public:
  // The set starts with the unnamed root template, which no file fills.
  template_set();
  template_set(const template_set&) = delete;
  template_set& operator=(const template_set&) = delete;

  // Parses `text` as the template `name` (and the templates it defines). `source` names the text
  // in the error: "html_template: frontend/index.html:3: unclosed action". Not safe to call once
  // the set renders.
  [[nodiscard]] base::failure parse(std::string_view source, std::string_view name,
                                    std::string_view text);

  // The names of all templates, the root template's empty name included, in sorted order.
  [[nodiscard]] std::vector<std::string> names() const;

  // Appends the output of template `name`, run against the empty value set, to `out`. Gives the
  // error when there is no such template, the analysis fails or an action fails; `out` keeps what
  // was produced before the failure. Safe to call from several threads at once.
  [[nodiscard]] base::failure execute(std::string_view name, std::string& out) const;

 private:
  tree_map trees_;
  mutable std::mutex analysis_mutex_;  // guards analysed_
  mutable std::map<std::string, std::unique_ptr<const escape_result>, std::less<>> analysed_;
};

}  // namespace html_template
