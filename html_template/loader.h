#pragma once

// Loading a folder of templates: every entry directly in the folder (names beginning with a dot
// included, entries of subfolders not), in lexical order of their names, each parsed as the
// template named by its file name.

#include <memory>
#include <string>
#include <string_view>

#include "html_template/template_set.h"

namespace html_template {

struct load_result {
  std::unique_ptr<template_set> set;  // empty on failure
  std::string error;
};

// Loads `folder` (e.g. "frontend", relative to the working directory). Fails with
//   "html_template: pattern matches no files: `frontend/*`"   no entry (also a missing folder)
//   "html_template: read frontend/x: Is a directory"           an entry that is a folder
//   "html_template: open frontend/x: Permission denied"        an entry that cannot be read
//   "html_template: frontend/x:3: unclosed action"             an entry that does not parse
// stopping at the first entry that fails.
[[nodiscard]] load_result load_folder(std::string_view folder);

}  // namespace html_template
