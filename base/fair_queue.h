#pragma once

// A counting semaphore whose waiters are served in the order they arrived: a freed slot goes to
// the longest waiter, never to a thread that comes later and finds the count free. Threads that
// share something costly (the database's write lock, the memory of a password check) take their
// turn through it instead of racing for the resource and retrying.
//
// Two ways of handing over besides freeing the slot:
//   - A holder may pass its turn on to the longest waiter, telling it so, and with the turn
//     whatever the two agree the turn carries (a connection, say), which then never lies free
//     where a newcomer could take it.
//   - A waiter may bring work that any holder can do for it (a pointer the queue does not look
//     into). A holder that has finished its own work may claim the work of the longest waiter,
//     when that one brought some, do it, and report it finished; that waiter then returns without
//     ever holding a slot. So one thread can do a run of short turns back to back, where each
//     handover would otherwise wake another thread.
//
// Safe for any number of threads at once. A waiter that gives up at its deadline leaves the line
// without taking a slot, unless its work was claimed already: then it waits for it to finish.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace base {

class fair_queue {
 public:
  using clock = std::chrono::steady_clock;

  // `slots` turns may be held at once; at least one.
  explicit fair_queue(std::size_t slots) : free_(slots == 0 ? 1 : slots) {}
  fair_queue(const fair_queue&) = delete;
  fair_queue& operator=(const fair_queue&) = delete;

  class turn;
  class claimed_work;

  // A slot held until the turn is destroyed or ended. Move-only.
  class turn {
   public:
    turn() = default;
    turn(turn&& other) noexcept
        : queue_(std::exchange(other.queue_, nullptr)), passed_on_(other.passed_on_) {}
    turn& operator=(turn&& other) noexcept {
      if (this != &other) {
        end();
        queue_ = std::exchange(other.queue_, nullptr);
        passed_on_ = other.passed_on_;
      }
      return *this;
    }
    turn(const turn&) = delete;
    turn& operator=(const turn&) = delete;
    ~turn() { end(); }

    [[nodiscard]] bool held() const noexcept { return queue_ != nullptr; }
    // Whether the previous holder passed this turn on with pass().
    [[nodiscard]] bool passed_on() const noexcept { return passed_on_; }
    // Frees the slot, to the longest waiter when there is one.
    void end() noexcept;
    // Passes the turn on to the longest waiter and lets it go; false, the turn still held, when
    // nobody waits.
    [[nodiscard]] bool pass() noexcept;
    // The work of the longest waiter, when it brought some; empty when nobody waits or the
    // longest waiter wants the slot itself. The turn stays held.
    [[nodiscard]] claimed_work claim() noexcept;
    // Passes the turn on to the waiter whose work was claimed, instead of finishing the work: it
    // returns holding the turn, as passed on, to do its work itself. `work` is empty afterwards.
    void pass_to(claimed_work& work) noexcept;

   private:
    friend class fair_queue;
    turn(fair_queue* queue, bool passed_on) : queue_(queue), passed_on_(passed_on) {}
    fair_queue* queue_ = nullptr;
    bool passed_on_ = false;
  };

  // How a wait ended.
  struct wait_outcome {
    turn granted;            // held() when the slot came
    bool work_done = false;  // a holder did the waiter's work; the waiter holds no slot
    // Neither of the two: the deadline passed first.
  };

  // Waits for a slot in arrival order until `deadline`. With `work`, a holder may do that work
  // instead (see turn::claim).
  [[nodiscard]] wait_outcome wait_until(clock::time_point deadline, void* work = nullptr);
  // Waits for a slot as long as it takes.
  [[nodiscard]] turn wait();
  // The threads waiting now (not counting those whose work was claimed).
  [[nodiscard]] std::size_t waiting() const;

 private:
  // One per waiting thread. Shared between the line and its thread, so that whoever wakes it may
  // do so after letting the queue's lock go, even when the waiter has returned by then.
  struct waiter {
    void* work = nullptr;  // what a holder may do for it; set before it stands in line
    // Guarded by mutex_:
    bool granted = false;    // the slot is its own
    bool passed_on = false;  // set with `granted`: the slot came by pass()
    bool claimed = false;    // a holder took its work
    void grant(bool by_pass) noexcept {
      granted = true;
      passed_on = by_pass;
    }
    // Its own lock, not the queue's, so that waking one thread contends with nothing else.
    std::mutex signal_mutex;
    std::condition_variable signal;
    bool signalled = false;  // guarded by signal_mutex: something changed, look again
    bool finished = false;   // guarded by signal_mutex: the claimed work is done
    void wake(bool work_finished) noexcept;
    // Sleeps until woken (false when `*deadline` passed first; no deadline: as long as it
    // takes), and tells whether the claimed work is finished.
    bool sleep(const clock::time_point* deadline, bool& work_finished);
  };
  using waiter_ptr = std::shared_ptr<waiter>;

 public:
  // The work of a waiter, claimed by a holder. Finishing it (or destroying it) tells the waiter,
  // which returns with work_done. Move-only.
  class claimed_work {
   public:
    claimed_work() = default;
    claimed_work(claimed_work&&) noexcept = default;
    claimed_work& operator=(claimed_work&& other) noexcept {
      if (this != &other) {
        finish();
        waiter_ = std::move(other.waiter_);
      }
      return *this;
    }
    ~claimed_work() { finish(); }

    explicit operator bool() const noexcept { return waiter_ != nullptr; }
    [[nodiscard]] void* work() const noexcept { return waiter_ ? waiter_->work : nullptr; }
    // Tells the waiter its work is done; harmless twice.
    void finish() noexcept;

   private:
    friend class turn;
    explicit claimed_work(waiter_ptr w) : waiter_(std::move(w)) {}
    waiter_ptr waiter_;
  };

 private:
  // Takes a free slot (null) when nobody waits, else puts a new waiter, with `work`, at the end of
  // the line.
  [[nodiscard]] waiter_ptr stand_in_line(void* work);
  // Waits as `me`, which stands in line, until granted, its work is finished or `*deadline`.
  wait_outcome wait_in_line(const waiter_ptr& me, const clock::time_point* deadline);
  // Frees the slot or hands it on; the waiter to wake, if any. Under mutex_.
  [[nodiscard]] waiter_ptr release_locked() noexcept;
  // Takes the first waiter off the line and gives it the slot. Under mutex_, waiting_ not empty.
  [[nodiscard]] waiter_ptr grant_first(bool passed_on) noexcept;

  mutable std::mutex mutex_;
  // Guarded by mutex_: the slots nobody holds (only while nobody waits), and the waiters, longest
  // first.
  std::size_t free_;
  std::list<waiter_ptr> waiting_;
};

}  // namespace base
