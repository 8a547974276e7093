// The file-path rule of the static folders and the URL path helpers of the engine, on any bytes.
//
// Properties, beyond "no crash and no sanitizer report":
//   - a cleaned rooted path is rooted and clean: no empty, "." or ".." element, no trailing
//     slash but on "/", and cleaning it again changes nothing;
//   - the name on disk stays inside its folder, and a path with a NUL byte names nothing;
//   - whatever a path opens inside the fixture's root is a file of that root, never the secret
//     file beside it;
//   - escaping a path for a URL and decoding it again gives the path back.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "server/url_path.h"
#include "static_files/file_path.h"

namespace {

namespace fs = std::filesystem;

bool is_clean_rooted(std::string_view p) {
  if (p.empty() || p.front() != '/') {
    return false;
  }
  if (p == "/") {
    return true;
  }
  if (p.back() == '/') {
    return false;
  }
  std::string_view rest = p.substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    if (element.empty() || element == "." || element == "..") {
      return false;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return true;
}

// A root folder with files and a subfolder, and a secret file beside it that no path may reach.
struct fixture {
  fs::path base;
  fs::path root;
  std::set<std::pair<dev_t, ino_t>> inside;  // every file and folder of the root, itself included

  fixture() {
    char pattern[] = "/tmp/file_path_fuzz.XXXXXX";
    fuzz::check(::mkdtemp(pattern) != nullptr, "mkdtemp failed");
    base = pattern;
    root = base / "root";
    fs::create_directories(root / "lib" / "deep");
    std::ofstream(root / "index.html") << "index";
    std::ofstream(root / "lib" / "app.js") << "app";
    std::ofstream(root / "lib" / "deep" / "x") << "x";
    std::ofstream(root / ".hidden") << "hidden";
    std::ofstream(base / "secret") << "secret";
    note(root);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      note(e.path());
    }
    std::atexit([] { fs::remove_all(the().base); });
  }
  void note(const fs::path& p) {
    struct stat st {};
    fuzz::check(::stat(p.c_str(), &st) == 0, "stat of a fixture file failed");
    inside.insert({st.st_dev, st.st_ino});
  }
  static fixture& the() {
    static fixture f;
    return f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const fixture& fx = fixture::the();

  const std::string cleaned = static_files::clean_rooted_path(path);
  fuzz::check(is_clean_rooted(cleaned), "clean_rooted_path gave a path that is not clean");
  fuzz::check(static_files::clean_rooted_path(cleaned) == cleaned,
              "cleaning twice changed the path");

  const std::optional<std::string> name = static_files::path_in_folder("./root", path);
  if (path.find('\0') != std::string_view::npos) {
    fuzz::check(!name.has_value(), "a path with a NUL byte was given a name");
  } else {
    fuzz::check(name.has_value(), "a path without a NUL byte was refused");
    fuzz::check(name->starts_with("./root"), "the name does not start with its folder");
    const std::string_view rest = std::string_view(*name).substr(6);
    fuzz::check(rest.empty() || (rest.front() == '/' && is_clean_rooted(rest)),
                "the name leaves its folder or is not clean");
  }

  const static_files::opened_file opened = static_files::open_in_folder(fx.root.string(), path);
  if (opened.fd.valid()) {
    struct stat st {};
    fuzz::check(::fstat(opened.fd.get(), &st) == 0, "fstat of an opened file failed");
    fuzz::check(fx.inside.contains({st.st_dev, st.st_ino}),
                "a path opened a file outside its root");
  } else {
    fuzz::check(opened.error != 0, "a failed open without its errno");
  }

  const std::string escaped = server::escape_path(path);
  const std::optional<std::string> decoded = server::percent_decode_path(escaped);
  fuzz::check(decoded.has_value() && *decoded == path, "escaping and decoding lost the path");
  const std::string engine_clean = server::clean_path(path);
  fuzz::check(server::clean_path(engine_clean) == engine_clean,
              "the engine's cleaning is not stable");
  if (path.starts_with('/')) {
    fuzz::check(is_clean_rooted(engine_clean),
                "the engine's cleaning of a rooted path is not clean");
  }
  return 0;
}
