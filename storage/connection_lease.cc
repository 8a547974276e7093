/*
 * Moves and ends leases. A non-null home_ marks a held connection, and release() clears it before
 * handing the connection over, so a second release finds nothing to give back.
 */
#include "storage/connection_lease.h"

#include "storage/file_identity.h"

namespace storage {

connection_lease::connection_lease(connection_lease&& other) noexcept
    : home_(std::exchange(other.home_, nullptr)), conn_(std::move(other.conn_)) {}

connection_lease& connection_lease::operator=(connection_lease&& other) noexcept {
  if (this != &other) {
    release();
    home_ = std::exchange(other.home_, nullptr);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

void connection_lease::release() noexcept {
  if (home_ == nullptr) {
    return;
  }
  std::exchange(home_, nullptr)->give_back(std::move(conn_));
  // The move leaves the plain id and flags behind; the reset returns id() to 0 and clears the
  // discard flag.
  conn_ = {};
}

bool connection_lease::ready_unless_moved(std::chrono::steady_clock::time_point deadline) noexcept {
  if (!held()) {
    return false;
  }
  if (file_has_moved(conn_.handle.get())) {
    // Set before release() moves the connection out, because the home decides by this flag.
    discard();
    release();  // closed by its home, which counts it out
    return false;
  }
  wait_until(deadline);
  return true;
}

void connection_lease::note_failure(const db_error& failure) noexcept {
  if (failure.code == SQLITE_READONLY) {
    discard();
  }
}

}  // namespace storage
