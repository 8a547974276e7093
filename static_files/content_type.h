#pragma once

// The table from file extension to content type that the file server consults. It starts from a
// built-in list and is extended once from the host's MIME database; after that it is only read,
// so any number of threads may look up at once.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace static_files {

class type_table {
 public:
  // The built-in entries only: ".avif", ".css", ".gif", ".htm", ".html", ".jpeg", ".jpg", ".js",
  // ".mjs", ".json", ".pdf", ".png", ".svg", ".wasm", ".webp", ".xml".
  type_table();

  // Adds the entries of a shared MIME-info glob file, lines of "weight:type:*.ext[:flags]" in
  // falling weight. Globs that are more than a plain extension are skipped, and an extension
  // already known (built in, or from an earlier line) keeps its type. False when the file cannot
  // be opened.
  bool add_glob_file(const std::string& path);

  // Adds the entries of a mime.types file, lines of "type ext ext ..." with "#" comments. Each
  // entry replaces what the extension had before. False when the file cannot be opened.
  bool add_types_file(const std::string& path);

  // The type of `extension` (".js", with its dot): looked up as given, then in lower case; empty
  // when unknown. Types under "text/" carry a charset, "utf-8" unless the source named one.
  [[nodiscard]] std::string_view lookup(std::string_view extension) const;

 private:
  void set(std::string_view extension, std::string_view type);

  // Looks up by string_view, so a request's lookup builds no key string.
  struct key_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using map = std::unordered_map<std::string, std::string, key_hash, std::equal_to<>>;

  map exact_;
  map lower_;  // keyed by the lower-case extension
};

// The built-in entries extended from the host: from the first of `glob_files` that can be read;
// when none can, from every readable one of `type_files`, in order, later entries winning.
[[nodiscard]] type_table load_type_table(std::span<const std::string> glob_files,
                                         std::span<const std::string> type_files);

// The process-wide table, loaded under a one-time guard at the first call from
// /usr/local/share/mime/globs2 and /usr/share/mime/globs2, or else from /etc/mime.types,
// /etc/apache2/mime.types, /etc/apache/mime.types and /etc/httpd/conf/mime.types.
[[nodiscard]] const type_table& host_type_table();

// The extension of a file name: from its last dot on, empty when it has none.
[[nodiscard]] std::string_view file_extension(std::string_view name);

}  // namespace static_files
