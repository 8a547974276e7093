/*
 * Hands a limited number of slots to threads in arrival order. A thread takes a free slot at once
 * or joins the line and sleeps on its own condition variable. A holder that grants a slot records
 * this in the waiter under mutex_, lets that lock go and only then wakes the thread, which reads
 * the decision under mutex_. Finished work is reported through the waiter's signal lock alone.
 */
#include "base/fair_queue.h"

#include <utility>

namespace base {

// ---- waiter

void fair_queue::waiter::wake(bool work_finished) noexcept {
  {
    std::scoped_lock lock(signal_mutex);
    signalled = true;
    finished = finished || work_finished;
  }
  signal.notify_one();
}

bool fair_queue::waiter::sleep(const clock::time_point* deadline, bool& work_finished) {
  std::unique_lock lock(signal_mutex);
  // The flag covers spurious wake-ups and a wake that came before the sleep began.
  const auto woken = [this] { return signalled; };
  if (deadline == nullptr) {
    signal.wait(lock, woken);
  } else if (!signal.wait_until(lock, *deadline, woken)) {
    work_finished = finished;
    return false;
  }
  // The signal is used up so that the next sleep blocks again, while `finished` stays set.
  signalled = false;
  work_finished = finished;
  return true;
}

// ---- the line

fair_queue::wait_outcome fair_queue::wait_until(clock::time_point deadline, void* work) {
  const waiter_ptr me = stand_in_line(work);
  if (!me) {
    return {turn(this, false), false};
  }
  return wait_in_line(me, &deadline);
}

fair_queue::turn fair_queue::wait() {
  const waiter_ptr me = stand_in_line(nullptr);
  if (!me) {
    return turn(this, false);
  }
  return std::move(wait_in_line(me, nullptr).granted);
}

fair_queue::waiter_ptr fair_queue::stand_in_line(void* work) {
  std::scoped_lock lock(mutex_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return nullptr;
  }
  auto me = std::make_shared<waiter>();
  me->work = work;
  waiting_.push_back(me);
  return me;
}

fair_queue::wait_outcome fair_queue::wait_in_line(const waiter_ptr& me,
                                                  const clock::time_point* deadline) {
  for (;;) {
    bool finished = false;
    const bool woken = me->sleep(deadline, finished);
    // Checked before the line: the holder took this waiter off it and kept the slot, so there is
    // nothing to remove or give back.
    if (finished) {
      return {turn(), true};
    }
    {
      std::scoped_lock lock(mutex_);
      // Looked at even after a time-out: a grant that raced the deadline must be accepted, or its
      // slot would be lost.
      if (me->granted) {
        return {turn(this, me->passed_on), false};
      }
      if (woken || me->claimed) {
        // Woken for nothing, or out of time while a holder does the work: it finishes within
        // the work's own bounds, so wait for it without a deadline.
        if (me->claimed) {
          deadline = nullptr;
        }
        continue;
      }
      // Neither granted nor claimed, so it is still in the line; both of those take it off under
      // this same lock.
      waiting_.remove(me);  // out of time
    }
    return {};
  }
}

fair_queue::waiter_ptr fair_queue::grant_first(bool passed_on) noexcept {
  waiter_ptr next = std::move(waiting_.front());
  waiting_.pop_front();
  next->grant(passed_on);
  return next;
}

fair_queue::waiter_ptr fair_queue::release_locked() noexcept {
  if (waiting_.empty()) {
    ++free_;
    return nullptr;
  }
  // The slot passes straight to the longest waiter, so no newcomer can take it in between.
  return grant_first(false);
}

std::size_t fair_queue::waiting() const {
  std::scoped_lock lock(mutex_);
  return waiting_.size();
}

// ---- turn

void fair_queue::turn::end() noexcept {
  // Clearing queue_ first makes a second end(), or the destructor after it, do nothing.
  fair_queue* const queue = std::exchange(queue_, nullptr);
  if (queue == nullptr) {
    return;
  }
  waiter_ptr next;
  {
    std::scoped_lock lock(queue->mutex_);
    next = queue->release_locked();
  }
  if (next) {
    next->wake(false);  // after the lock: the woken thread never waits for it
  }
}

bool fair_queue::turn::pass() noexcept {
  if (queue_ == nullptr) {
    return false;
  }
  waiter_ptr next;
  {
    std::scoped_lock lock(queue_->mutex_);
    if (queue_->waiting_.empty()) {
      return false;
    }
    next = queue_->grant_first(true);
  }
  // The slot now belongs to the waiter; with queue_ left set, the destructor would release it a
  // second time.
  queue_ = nullptr;
  next->wake(false);
  return true;
}

fair_queue::claimed_work fair_queue::turn::claim() noexcept {
  if (queue_ == nullptr) {
    return {};
  }
  std::scoped_lock lock(queue_->mutex_);
  // Only the front is looked at, so work further back never overtakes a waiter that wants the slot
  // itself.
  if (queue_->waiting_.empty() || queue_->waiting_.front()->work == nullptr) {
    return {};
  }
  waiter_ptr w = std::move(queue_->waiting_.front());
  queue_->waiting_.pop_front();
  // Set under the lock that took it off the line, so a waiter timing out now sees the claim and
  // keeps waiting.
  w->claimed = true;
  return claimed_work(std::move(w));
}

void fair_queue::turn::pass_to(claimed_work& work) noexcept {
  if (queue_ == nullptr || !work) {
    return;
  }
  waiter_ptr next = std::move(work.waiter_);
  {
    std::scoped_lock lock(queue_->mutex_);
    // The waiter left the line when it was claimed, so it is granted directly, ahead of those
    // still waiting.
    next->claimed = false;
    next->grant(true);
  }
  queue_ = nullptr;
  next->wake(false);
}

// ---- claimed_work

void fair_queue::claimed_work::finish() noexcept {
  if (waiter_) {
    // Emptying waiter_ keeps the destructor from waking the waiter again after an explicit
    // finish().
    std::exchange(waiter_, nullptr)->wake(true);
  }
}

}  // namespace base
