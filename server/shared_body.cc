#include "server/shared_body.h"

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "server/memory_budgets.h"

namespace server {
namespace {

// The bodies in flight, by hash. A body removes its entry when it is destroyed, so an entry names
// a live body, or one being destroyed, whose weak pointer has expired.
struct interned_bodies {
  std::mutex mutex;
  std::unordered_multimap<std::size_t, std::weak_ptr<shared_body>> by_hash;
};

interned_bodies& table() {
  static auto* bodies = new interned_bodies;  // never destroyed: connection threads outlive main
  return *bodies;
}

}  // namespace

std::shared_ptr<shared_body> shared_body::intern(std::string text,
                                                 base::byte_budget::hold rendering) {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  interned_bodies& bodies = table();
  {
    std::scoped_lock lock(bodies.mutex);
    const auto [first, last] = bodies.by_hash.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      std::shared_ptr<shared_body> existing = it->second.lock();
      if (!existing || existing->text_ != text) {
        continue;
      }
      std::scoped_lock readers(existing->readers_mutex_);
      if (!existing->cut_) {
        return existing;  // this reply's text and what rendering it took go on return
      }
    }
  }
  text.shrink_to_fit();
  auto body = std::make_shared<shared_body>(std::move(text), hash);
  // The body's hold is set up before any other thread can see the body. What rendering took
  // becomes the body's, resized to the body; a body rendered without the budget joins it now.
  body->memory_ = rendering.bytes() > 0 ? std::move(rendering)
                                        : base::byte_budget::hold(reply_budget(), nullptr);
  shared_body* const raw = body.get();
  body->memory_.set_cut_off([raw] { raw->cut_off(); });
  const std::size_t size = body->text_.capacity();
  const std::size_t held = body->memory_.bytes();
  if (held > size) {
    body->memory_.shrink(held - size);
  } else {
    body->memory_.grow(size - held);
  }
  std::scoped_lock lock(bodies.mutex);
  bodies.by_hash.emplace(hash, body);
  return body;
}

shared_body::~shared_body() {
  memory_.reset();  // first: its cut-off refers to this body
  interned_bodies& bodies = table();
  std::scoped_lock lock(bodies.mutex);
  const auto [first, last] = bodies.by_hash.equal_range(hash_);
  for (auto it = first; it != last; ++it) {
    if (it->second.expired()) {
      // Several expired entries may share the hash; any one is this body's, and the others are
      // removed by their own bodies.
      bodies.by_hash.erase(it);
      break;
    }
  }
}

void shared_body::add_reader(int socket_fd) {
  std::scoped_lock lock(readers_mutex_);
  readers_.push_back(socket_fd);
}

void shared_body::remove_reader(int socket_fd) {
  std::scoped_lock lock(readers_mutex_);
  const auto it = std::find(readers_.begin(), readers_.end(), socket_fd);
  if (it != readers_.end()) {
    readers_.erase(it);
  }
}

void shared_body::cut_off() noexcept {
  std::scoped_lock lock(readers_mutex_);
  cut_ = true;
  for (const int fd : readers_) {
    // Shut, never closed: each descriptor stays its connection's until it has left the body.
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace server
