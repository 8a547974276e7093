#pragma once

// A process-wide bound on the bytes that a kind of buffer (replies waiting for their clients,
// request bodies being received) may hold across all connections together.
//
// Each connection's use is a hold. A hold grows before its buffer does, waiting while the budget
// has no room; it shrinks as its buffer is let go, and gives everything back when destroyed.
// Waiting is the back-pressure: a connection whose body would not fit stops reading its socket,
// and a handler whose reply would not fit stops before it builds more.
//
// A client that takes nothing must not keep its share from the others for good: when a hold
// waits, every other hold whose connection made no progress (no byte read or written, no growth)
// for `stall_limit` is cut off, through the action its owner gave it (closing the connection's
// socket, so that its thread fails its read or write and lets its buffer go). A hold that waits
// itself is never cut off, and a client that keeps reading or sending keeps its hold, however long
// it takes: there is no time-out otherwise.
//
// A hold may grow past the whole budget only when it is alone in it, so one buffer larger than
// the budget waits for the others rather than for ever; or when every byte is held by holds that
// wait for more themselves (each took part of what it needs), and it is the oldest of them: one
// at a time goes on, finishes and gives room back, where otherwise all would wait for ever. So the
// budget may be passed by what one hold takes beyond it.
// Safe for any number of threads at once; a hold belongs to one thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace base {

class byte_budget {
 public:
  // A budget of `capacity` bytes, whose holds are cut off after `stall_limit` without progress
  // while another waits.
  byte_budget(std::size_t capacity, std::chrono::milliseconds stall_limit)
      : capacity_(capacity), stall_limit_(stall_limit) {}
  byte_budget(const byte_budget&) = delete;
  byte_budget& operator=(const byte_budget&) = delete;

  class hold;

  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  // The bytes held by all holds together now.
  [[nodiscard]] std::size_t used() const;

 private:
  struct entry {
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point progress;
    bool waiting = false;
    std::chrono::steady_clock::time_point created;
    bool cut_off = false;
    std::function<void()> cut_off_action;
  };

  void grow(std::list<entry>::iterator at, std::size_t bytes);
  void shrink(std::list<entry>::iterator at, std::size_t bytes) noexcept;
  // Whether every hold that holds bytes waits for room too (or was cut off), and `waiter` is the
  // oldest waiting hold: then nothing could give room back, and `waiter` goes on past the budget.
  [[nodiscard]] bool first_of_deadlocked(std::list<entry>::iterator waiter) const;
  // Cuts off every hold but `waiter` that made no progress since `stalled_before`.
  void cut_off_stalled(std::list<entry>::iterator waiter,
                       std::chrono::steady_clock::time_point stalled_before);

  const std::size_t capacity_;
  const std::chrono::milliseconds stall_limit_;
  mutable std::mutex mutex_;  // guards used_ and holds_
  std::condition_variable room_;
  std::size_t used_ = 0;
  std::list<entry> holds_;
};

// One connection's share of a budget. Move-only; destroying it gives every byte back.
class byte_budget::hold {
 public:
  hold() = default;
  // A hold of nothing in `budget`; `cut_off` is what cuts its connection off (it runs under the
  // budget's lock, on another thread, so it must be short and must not touch the budget).
  hold(byte_budget& budget, std::function<void()> cut_off);
  hold(hold&& other) noexcept;
  hold& operator=(hold&& other) noexcept;
  hold(const hold&) = delete;
  hold& operator=(const hold&) = delete;
  ~hold() { reset(); }

  // Takes `bytes` more, waiting for room (see the class comment). A hold of no budget takes
  // nothing and never waits.
  void grow(std::size_t bytes);
  // Gives `bytes` back (at most what it holds).
  void shrink(std::size_t bytes) noexcept;
  // Notes that its connection moved bytes, so that it does not count as stalled.
  void note_progress() noexcept;
  // Replaces what cuts it off (same rules as the constructor's `cut_off`).
  void set_cut_off(std::function<void()> cut_off);
  // The bytes it holds.
  [[nodiscard]] std::size_t bytes() const noexcept;
  // Gives every byte back and leaves the budget.
  void reset() noexcept;

 private:
  byte_budget* budget_ = nullptr;
  std::list<entry>::iterator at_;
};

}  // namespace base
