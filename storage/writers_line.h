#pragma once

// The pool's line of writers: statements that write wait here in arrival order, one at a time,
// before they take SQLite's write lock. SQLite's own waiting is sleeping and retrying, in which a
// writer may lose to later ones again and again until its time runs out.
//
// A write may be run by the thread of the writer ahead of it, on that writer's connection, with
// its own values, time limit and outcome: a writer whose turn came runs its own write, then the
// writes waiting behind it (up to max_writes_per_turn), and passes that connection on with the
// turn. So a run of writers is served by one thread on one connection, its statements and pages
// at hand, instead of a thread woken for each write taking whatever connection is idle (or opening
// one) and reading again the pages the writer before it changed. A connection passed on from
// writer to writer stays under one lease throughout and is never idle.
//
// Safe for any number of threads at once; the connection passed on is touched only by the holder
// of the turn, so the line's queue orders every use of it.

#include <chrono>
#include <cstddef>
#include <vector>

#include "base/fair_queue.h"
#include "storage/connection_lease.h"
#include "storage/sqlite.h"
#include "storage/statement.h"

namespace storage {

class pool;

class writers_line {
 public:
  // The line of `source`, whose connections the writers take when none is passed on to them.
  // `source` must outlive the line.
  explicit writers_line(pool& source) : source_(source) {}
  writers_line(const writers_line&) = delete;
  writers_line& operator=(const writers_line&) = delete;

  // Runs the write `call` in its turn, on this thread or on the thread of a writer ahead of it,
  // and gives its outcome. Waiting for the turn, taking a connection and SQLite's lock together
  // end at call.deadline; a call that waited out its time gets locked_error() and wrote nothing.
  [[nodiscard]] db_result<void> run(exec_call& call);

  // Waits for the turn until `deadline`, to run a write on this thread (statement::query_row of a
  // statement that writes); an empty turn when the deadline passed first.
  [[nodiscard]] base::fair_queue::turn wait_for_turn(
      std::chrono::steady_clock::time_point deadline);

  // A connection whose lock waits end at `deadline`: the one passed on with `turn`, when it was
  // and its file did not move, else one from the pool. A failure to open one is the error.
  [[nodiscard]] db_result<connection_lease> take_connection(
      const base::fair_queue::turn& turn, std::chrono::steady_clock::time_point deadline);

 private:
  // The most writes one writer runs for others in its turn before it passes the turn on, so that
  // its own reply waits a bounded time (64 inserts take about 1.5 ms). Each hand-over costs a
  // thread woken in the serial path; at 32 a turn, 64 writers reached half the insert loop's
  // rate, at 64 about 0.7 of it.
  static constexpr std::size_t max_writes_per_turn = 64;
  // Writes run a group, told with one wake: the first thread tells the others. Eight a group: the
  // runner wakes one thread per eight writes instead of one per write, and the first writers of a
  // full turn of 64 come back after an eighth of it rather than at its end. Chosen, not measured
  // against other sizes.
  static constexpr std::size_t writes_per_group = 8;

  // Runs the writes that wait behind the holder of `turn`, in order, on `lease`, without waiting
  // for a lock on their behalf: a write that meets one held elsewhere gets the turn (and the
  // connection) for its own thread, which waits within its own time, so that a locked file
  // stalls only the connections whose statements wait for it. Then `turn` and `lease` are empty
  // on return. Their threads are told in groups as they go, one wake a group (see tell_group);
  // the writes of the last, short group are in the result, told when it is destroyed, which the
  // caller does after passing the turn on. Waking threads is thus hardly part of anybody's wait
  // for the turn, and the writers of a long run come back with their next writes while the run
  // goes on.
  [[nodiscard]] std::vector<base::fair_queue::claimed_work> run_waiting_writes(
      base::fair_queue::turn& turn, connection_lease& lease);
  // Tells the first thread of `group` that its write is done and leaves the others to it;
  // `group` is empty afterwards.
  static void tell_group(std::vector<base::fair_queue::claimed_work>& group);
  // Passes `lease`'s connection on with `turn` to the next writer, or, when nobody waits or the
  // connection must not serve again, ends the turn and leaves the connection with `lease`.
  void end_turn(base::fair_queue::turn& turn, connection_lease& lease) noexcept;
  // Moves `lease`, whose connection can serve again, to where the writer the turn goes to next
  // takes it (passed_on_); `lease` holds nothing afterwards.
  void leave_for_next_writer(connection_lease& lease) noexcept;

  pool& source_;
  base::fair_queue queue_{1};
  // The lease a writer passed on with its turn, until the writer it went to takes it. Touched
  // only by the holder of the turn.
  connection_lease passed_on_;
};

}  // namespace storage
