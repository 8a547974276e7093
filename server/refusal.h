#pragma once

// Connections that cannot be served: answered "503 Service Unavailable" at once and closed. Those
// refused for want of a thread are reported on standard error once per burst; those refused for
// want of a descriptor are told by the accept loop's own line for each failed accept.

#include <cstddef>
#include <string>

#include "base/unique_fd.h"

namespace server {

// Answers a connection that cannot be served with "503 Service Unavailable" and closes it. Never
// waits on the client: the reply is short and a fresh connection's send buffer empty, and only
// what already arrived is read (so that the close does not reset the connection before the reply
// is read).
void refuse(base::unique_fd fd);

// Connections that could not get a thread are reported once per burst, not once per client: the
// first of a run at once, the count of the rest when a connection is served again. Used by the
// accept loop alone.
class refusal_report {
 public:
  // A connection was answered 503 because of `why`.
  void refused(const std::string& why);
  // A connection was handed to its thread; ends a burst.
  void served();

 private:
  bool in_burst_ = false;
  std::size_t more_ = 0;
};

}  // namespace server
