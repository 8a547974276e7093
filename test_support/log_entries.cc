/*
 * Cuts the "[access] " entries out of the service's output by text search, and polls by repeating
 * that whole scan.
 */
#include "test_support/log_entries.h"

#include <chrono>
#include <thread>

namespace test_support {

std::vector<std::string> log_entries(const service& s) {
  std::vector<std::string> out;
  const std::string text = s.out();
  for (std::size_t pos = text.find("[access] "); pos != std::string::npos;
       pos = text.find("[access] ", pos)) {
    // On a last line without its line feed, `end` is npos: substr then takes the rest, and the
    // next find, starting at npos, ends the loop.
    const std::size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::vector<std::string> wait_for_entries(const service& s, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> entries = log_entries(s);
  // Running out of time is no error here, so a caller must check the size before indexing.
  while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    entries = log_entries(s);
  }
  return entries;
}

}  // namespace test_support
