#include "server/url_path.h"

#include "base/text.h"

namespace server {
namespace {

bool stays_unescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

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
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (stays_unescaped(c)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace server
