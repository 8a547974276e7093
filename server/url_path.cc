#include "server/url_path.h"

#include "base/text.h"

namespace server {

std::optional<std::string> percent_decode_path(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= escaped.size()) {
      return std::nullopt;
    }
    const int hi = base::hex_value(escaped[i + 1]);
    const int lo = base::hex_value(escaped[i + 2]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string clean_path(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) {
    out.push_back('/');
  }
  // `floor` is where ".." may no longer remove anything: after the root, or after the leading
  // ".." elements that an unrooted path keeps.
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") {
      continue;
    }
    if (element == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) {
          cut = floor;
        }
        out.resize(cut);
        if (rooted && out.empty()) {
          out.push_back('/');
        }
      } else if (!rooted) {
        if (!out.empty()) {
          out.push_back('/');
        }
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') {
      out.push_back('/');
    }
    out.append(element);
  }
  if (out.empty()) {
    return ".";
  }
  return out;
}

std::string escape_path(std::string_view path) {
  // A whole path: "/" separates its elements and stays, as do the sub-delimiters that RFC 3986
  // allows in a path and that no client or proxy rewrites.
  return base::percent_encode(path, "$&+,/:;=@");
}

}  // namespace server
