#pragma once

// A counting semaphore whose waiters are served in the order they arrived: a freed slot goes to
// the longest waiter, never to a thread that comes later and finds the count free. Threads that
// share something costly (the database's write lock, the memory of a password check) take their
// turn through it instead of racing for the resource and retrying.
//
// Safe for any number of threads at once. A waiter that gives up at its deadline leaves the line
// without taking a slot.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace base {

class fair_queue {
 public:
  using clock = std::chrono::steady_clock;

  // `slots` turns may be held at once; at least one.
  explicit fair_queue(std::size_t slots) : free_(slots == 0 ? 1 : slots) {}
  fair_queue(const fair_queue&) = delete;
  fair_queue& operator=(const fair_queue&) = delete;

  // Waits for a slot in arrival order; false when `deadline` passed first (no slot is held then).
  [[nodiscard]] bool acquire_until(clock::time_point deadline);
  // Waits as long as it takes.
  void acquire();
  // Gives a slot back: to the longest waiter when there is one.
  void release() noexcept;
  // The threads waiting now.
  [[nodiscard]] std::size_t waiting() const;

  // A slot held until the turn is destroyed or ended. Move-only.
  class turn {
   public:
    turn() = default;
    turn(turn&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
    turn& operator=(turn&& other) noexcept {
      if (this != &other) {
        end();
        queue_ = other.queue_;
        other.queue_ = nullptr;
      }
      return *this;
    }
    turn(const turn&) = delete;
    turn& operator=(const turn&) = delete;
    ~turn() { end(); }

    [[nodiscard]] bool held() const noexcept { return queue_ != nullptr; }
    void end() noexcept {
      if (queue_ != nullptr) {
        queue_->release();
        queue_ = nullptr;
      }
    }

   private:
    friend class fair_queue;
    explicit turn(fair_queue* queue) : queue_(queue) {}
    fair_queue* queue_ = nullptr;
  };

  // The same as acquire_until / acquire, as a turn that gives the slot back by itself. A turn
  // that is not held() means the deadline passed.
  [[nodiscard]] turn wait_until(clock::time_point deadline) {
    return acquire_until(deadline) ? turn(this) : turn();
  }
  [[nodiscard]] turn wait() {
    acquire();
    return turn(this);
  }

 private:
  // One per waiting thread, on its own stack: each waiter sleeps on its own condition, so a
  // release wakes exactly the thread whose turn it is.
  struct waiter {
    std::condition_variable woken;
    bool granted = false;
  };

  mutable std::mutex mutex_;
  // Guarded by mutex_: the slots nobody holds (only while nobody waits), and the waiters, longest
  // first.
  std::size_t free_;
  std::list<waiter*> waiting_;
};

}  // namespace base
