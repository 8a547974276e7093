#include "base/byte_budget.h"

#include <algorithm>
#include <utility>

namespace base {

std::size_t byte_budget::used() const {
  std::scoped_lock lock(mutex_);
  return used_;
}

void byte_budget::grow(std::list<entry>::iterator at, std::size_t bytes) {
  std::unique_lock lock(mutex_);
  at->waiting = true;
  // Room when it fits, when this hold would be alone in the budget, or when it waits longest
  // while every byte is held by waiting holds, which could never give room back otherwise.
  while (used_ + bytes > capacity_ && used_ != at->bytes && !first_of_deadlocked(at)) {
    const auto now = std::chrono::steady_clock::now();
    cut_off_stalled(at, now - stall_limit_);
    // Woken when room is given back; the timeout looks again for holds that stalled meanwhile.
    room_.wait_for(lock, stall_limit_ / 4);
  }
  at->waiting = false;
  at->bytes += bytes;
  used_ += bytes;
  at->progress = std::chrono::steady_clock::now();
}

void byte_budget::shrink(std::list<entry>::iterator at, std::size_t bytes) noexcept {
  {
    std::scoped_lock lock(mutex_);
    bytes = std::min(bytes, at->bytes);
    at->bytes -= bytes;
    used_ -= bytes;
  }
  if (bytes > 0) {
    room_.notify_all();
  }
}

bool byte_budget::first_of_deadlocked(std::list<entry>::iterator waiter) const {
  for (auto it = holds_.begin(); it != holds_.end(); ++it) {
    if (it == waiter) {
      continue;
    }
    if (it->bytes > 0 && !it->waiting && !it->cut_off) {
      return false;  // it can still give room back
    }
    if (it->waiting && it->created < waiter->created) {
      return false;  // an older hold waits too: it goes first, through all its growth
    }
  }
  return true;
}

void byte_budget::cut_off_stalled(std::list<entry>::iterator waiter,
                                  std::chrono::steady_clock::time_point stalled_before) {
  for (auto it = holds_.begin(); it != holds_.end(); ++it) {
    if (it == waiter || it->waiting || it->cut_off || it->bytes == 0 ||
        it->progress > stalled_before || !it->cut_off_action) {
      continue;
    }
    it->cut_off = true;
    it->cut_off_action();
  }
}

byte_budget::hold::hold(byte_budget& budget, std::function<void()> cut_off) : budget_(&budget) {
  std::scoped_lock lock(budget.mutex_);
  at_ = budget.holds_.emplace(budget.holds_.end());
  at_->progress = at_->created = std::chrono::steady_clock::now();
  at_->cut_off_action = std::move(cut_off);
}

byte_budget::hold::hold(hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), at_(other.at_) {}

byte_budget::hold& byte_budget::hold::operator=(hold&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = std::exchange(other.budget_, nullptr);
    at_ = other.at_;
  }
  return *this;
}

void byte_budget::hold::grow(std::size_t bytes) {
  if (budget_ != nullptr && bytes > 0) {
    budget_->grow(at_, bytes);
  }
}

void byte_budget::hold::shrink(std::size_t bytes) noexcept {
  if (budget_ != nullptr) {
    budget_->shrink(at_, bytes);
  }
}

void byte_budget::hold::note_progress() noexcept {
  if (budget_ == nullptr) {
    return;
  }
  std::scoped_lock lock(budget_->mutex_);
  at_->progress = std::chrono::steady_clock::now();
}

void byte_budget::hold::set_cut_off(std::function<void()> cut_off) {
  if (budget_ == nullptr) {
    return;
  }
  std::scoped_lock lock(budget_->mutex_);
  std::swap(at_->cut_off_action, cut_off);  // the old one goes after the lock
}

std::size_t byte_budget::hold::bytes() const noexcept {
  if (budget_ == nullptr) {
    return 0;
  }
  std::scoped_lock lock(budget_->mutex_);
  return at_->bytes;
}

void byte_budget::hold::reset() noexcept {
  if (budget_ == nullptr) {
    return;
  }
  byte_budget& budget = *std::exchange(budget_, nullptr);
  bool gave_back = false;
  {
    std::scoped_lock lock(budget.mutex_);
    gave_back = at_->bytes > 0;
    budget.used_ -= at_->bytes;
    budget.holds_.erase(at_);
  }
  if (gave_back) {
    budget.room_.notify_all();
  }
}

}  // namespace base
