#include "storage/writers_line.h"

#include <utility>

#include "storage/log_room.h"
#include "storage/pool.h"

namespace storage {

base::fair_queue::turn writers_line::wait_for_turn(std::chrono::steady_clock::time_point deadline) {
  return std::move(queue_.wait_until(deadline).granted);
}

db_result<connection_lease> writers_line::take_connection(
    const base::fair_queue::turn& turn, std::chrono::steady_clock::time_point deadline) {
  if (turn.passed_on() && passed_on_.held()) {
    connection_lease lease = std::move(passed_on_);
    if (lease.ready_unless_moved(deadline)) {
      return lease;
    }
    // Its file moved since the last write: closed, as acquire() would.
  }
  return source_.acquire(deadline);
}

void writers_line::end_turn(base::fair_queue::turn& turn, connection_lease& lease) noexcept {
  if (lease.can_serve_again()) {
    leave_for_next_writer(lease);
    if (turn.pass()) {
      return;  // passed_on_ belongs to the next writer now
    }
    // Nobody waits: the connection goes back to the pool with the lease.
    lease = std::move(passed_on_);
  }
  turn.end();
}

void writers_line::leave_for_next_writer(connection_lease& lease) noexcept {
  passed_on_ = std::move(lease);
}

db_result<void> writers_line::run(exec_call& call) {
  auto waited = queue_.wait_until(call.deadline, &call);
  if (waited.work_done) {     // the holder of a turn ran it
    call.tell_after.clear();  // the threads of the writes run after it in its group
    return std::move(call.outcome);
  }
  if (!waited.granted.held()) {
    return locked_error();
  }
  auto lease = take_connection(waited.granted, call.deadline);
  if (!lease) {
    return lease.error();  // the turn goes to the next writer, which tries for itself
  }
  auto outcome = run_call(*lease, call, call.deadline);
  const auto ran = run_waiting_writes(waited.granted, *lease);
  if (lease->held() && short_of_room(lease->handle())) {
    // Still the holder of the turn, so no write of this process is under way (log_room.h).
    (void)checkpoint_log(lease->handle());  // its failure leaves the log as it was
  }
  end_turn(waited.granted, *lease);
  return outcome;  // `ran` tells the threads whose writes this one ran
}

std::vector<base::fair_queue::claimed_work> writers_line::run_waiting_writes(
    base::fair_queue::turn& turn, connection_lease& lease) {
  std::vector<base::fair_queue::claimed_work> ran;  // run and not yet told
  for (std::size_t count = 0; count < max_writes_per_turn; ++count) {
    if (!lease.can_serve_again()) {
      break;  // the connection serves no more: each waiting writer takes its own
    }
    auto claimed = turn.claim();
    if (!claimed) {
      break;  // nobody waits, or the next one wants the turn itself
    }
    auto& other = *static_cast<exec_call*>(claimed.work());
    const auto now = std::chrono::steady_clock::now();
    if (now >= other.deadline) {
      other.outcome = locked_error();
    } else {
      other.outcome = run_call(lease, other, now);  // gives up at the first conflicting lock
      if (!other.outcome && other.outcome.error().code == SQLITE_BUSY) {
        // Nothing was written. Its own thread waits for the lock, with the turn.
        if (lease.can_serve_again()) {
          leave_for_next_writer(lease);
        } else {
          lease.release();
        }
        turn.pass_to(claimed);
        break;
      }
    }
    if (ran.empty()) {
      ran.reserve(writes_per_group);
    }
    ran.push_back(std::move(claimed));
    if (ran.size() == writes_per_group) {
      tell_group(ran);
    }
  }
  return ran;
}

void writers_line::tell_group(std::vector<base::fair_queue::claimed_work>& group) {
  base::fair_queue::claimed_work first = std::move(group.front());
  // Moved whole (the first place now empty), so the others are handed on without a copy.
  static_cast<exec_call*>(first.work())->tell_after = std::move(group);
  group.clear();   // moved from: valid, and empty now for sure
  first.finish();  // its thread may end the call at once: nothing here touches it again
}

}  // namespace storage
