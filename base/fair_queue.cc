#include "base/fair_queue.h"

namespace base {

bool fair_queue::acquire_until(clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return true;
  }
  waiter me;
  const auto place = waiting_.insert(waiting_.end(), &me);
  if (me.woken.wait_until(lock, deadline, [&me] { return me.granted; })) {
    return true;  // release() took us off the line and handed us its slot
  }
  waiting_.erase(place);
  return false;
}

void fair_queue::acquire() {
  std::unique_lock lock(mutex_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return;
  }
  waiter me;
  waiting_.push_back(&me);
  me.woken.wait(lock, [&me] { return me.granted; });
}

void fair_queue::release() noexcept {
  std::scoped_lock lock(mutex_);
  if (waiting_.empty()) {
    ++free_;
    return;
  }
  // The slot passes straight to the longest waiter, so no newcomer can take it in between.
  waiter* next = waiting_.front();
  waiting_.pop_front();
  next->granted = true;
  // Notified under the lock: the waiter cannot see `granted`, return and destroy its condition
  // before this call is done with it.
  next->woken.notify_one();
}

std::size_t fair_queue::waiting() const {
  std::scoped_lock lock(mutex_);
  return waiting_.size();
}

}  // namespace base
