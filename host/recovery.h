#pragma once

// The recovery layer and the failure it recovers from.

#include <exception>
#include <string>

#include <boost/stacktrace.hpp>

namespace host {

// A failure raised inside a handler. It carries its text and the call trace captured where it was
// constructed, that is, at the throw. Only the recovery layer catches it.
class handler_failure : public std::exception {
 public:
  explicit handler_failure(std::string text);
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }
  [[nodiscard]] const boost::stacktrace::stacktrace& trace() const noexcept { return trace_; }

 private:
  std::string text_;
  boost::stacktrace::stacktrace trace_;
};

}  // namespace host
