/*
 * Turns a connection away with a bare 503 and drains a bounded amount of its input, while a small
 * burst counter folds a run of refusals into at most two lines on standard error.
 */
#include "server/refusal.h"

#include <sys/socket.h>
#include <unistd.h>

#include "base/fd_io.h"
#include "server/connection.h"
#include "server/layers/recovery.h"

namespace server {
namespace {

void report(const std::string& text) {
  (void)base::write_all(STDERR_FILENO, server::layers::stderr_timestamp() + " " + text + "\n");
}

}  // namespace

void refuse(base::unique_fd fd) {
  (void)send_error_reply(fd.get(), 503, 1);
  ::shutdown(fd.get(), SHUT_WR);
  char sink[4096];
  // Discards at most 16 reads of 4096 bytes, 64 KiB in all; an empty queue, the client's end or an
  // error stops it sooner.
  for (int i = 0; i < 16 && ::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
}

void refusal_report::refused(const std::string& why) {
  if (in_burst_) {
    ++more_;
    return;
  }
  in_burst_ = true;
  more_ = 0;
  report("http: cannot serve a connection: " + why + "; answered 503 Service Unavailable");
}

void refusal_report::served() {
  if (in_burst_ && more_ > 0) {
    report("http: " + std::to_string(more_) + " more connections answered 503 Service Unavailable");
  }
  in_burst_ = false;
}

}  // namespace server
