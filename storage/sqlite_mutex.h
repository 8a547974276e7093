#pragma once

// The mutexes SQLite takes in this process: the same serialized threading, on mutexes that spin
// for a moment before they sleep.
//
// Every connection thread steps SQLite under several mutexes that all connections to the file
// share (the file's lock and shared-memory bookkeeping, the list of open files), each held for
// well under a microsecond. SQLite's own mutexes put a thread that finds one taken to sleep at
// once. With many more connection threads than CPUs, a thread put to sleep waits behind the other
// runnable threads before it runs again, often for milliseconds, and meanwhile keeps the pool
// connection it holds: other requests then find no idle connection and open new ones, which take
// the same mutexes for longer. A mutex that spins briefly first (glibc's adaptive mutex, which
// learns how long to spin) is nearly always let go before the thread would have slept.
//
// Every mutex here may be entered again by the thread that holds it, which SQLite requires of its
// recursive mutexes and allows of the others.

#include <sqlite3.h>

namespace storage {

// The methods to give SQLite with SQLITE_CONFIG_MUTEX before it initialises.
[[nodiscard]] const sqlite3_mutex_methods& spinning_mutex_methods() noexcept;

}  // namespace storage
