#pragma once

// The two process-wide bounds on what connections hold in memory (base/byte_budget.h):
//   - replies: what a handler builds for a large reply (its rows and their text) is taken from
//     reply_budget() before it is built (reply_writer::take_memory), and given back when the reply
//     has gone out; a client that reads nothing while others wait is cut off after stall_limit;
//   - bodies: a body that a handler reads is taken from body_budget() as its buffer grows past
//     body_budget_threshold (server/connection.cc). A body that does not fit waits, and its
//     connection stops reading meanwhile; it is never cut off. Bodies that no handler reads are
//     not kept at all.
// Smaller replies and bodies are not counted, so a fresh client with a small request is served at
// once whatever the large ones wait for. 200 stalled readers of a 31 MB reply and 20 slow senders
// of 63 MiB bodies held 7.7 GB between them without these bounds; with them, at most the two
// budgets and what the oldest waiting hold takes beyond one when all wait.

#include <chrono>
#include <cstddef>

#include "base/byte_budget.h"

namespace server {

inline constexpr std::size_t reply_budget_bytes = std::size_t{256} << 20;
inline constexpr std::size_t body_budget_bytes = std::size_t{128} << 20;
// How long a connection that holds budget may move no byte while another waits for room.
inline constexpr std::chrono::milliseconds stall_limit{1000};
// Bodies up to this size are kept without asking the budget.
inline constexpr std::size_t body_budget_threshold = std::size_t{1} << 20;

[[nodiscard]] base::byte_budget& reply_budget();
[[nodiscard]] base::byte_budget& body_budget();

// Holds the allocator to what is in use, so that the budgets bound the process: memory freed
// after a large reply goes back to the system rather than staying with one of the allocator's
// per-thread arenas. Blocks of 256 KiB and more are mapped on their own and unmapped when freed,
// whatever glibc would raise its threshold to after a large free; how many arenas there are is
// the connection threads' rule (connection_thread.cc). Called once at start, before any thread.
void limit_allocator_retention();

}  // namespace server
