#include "storage/sqlite_mutex.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <new>

namespace storage {
namespace {

struct spinning_mutex {
  pthread_mutex_t mutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
  // The thread that holds it, 0 while none does. Only the holder writes its own id here, and
  // clears it before it lets go, so a thread that reads its own id holds the mutex.
  std::atomic<pthread_t> holder{0};
  int depth = 0;  // how often the holder entered it; touched only by the holder
};

// SQLite's static mutexes, by id, ready before any code runs (constant-initialised).
constexpr int first_static = SQLITE_MUTEX_STATIC_MAIN;
constexpr int last_static = SQLITE_MUTEX_STATIC_VFS3;
std::array<spinning_mutex, last_static - first_static + 1> static_mutexes;

spinning_mutex* ours(sqlite3_mutex* m) noexcept { return reinterpret_cast<spinning_mutex*>(m); }
sqlite3_mutex* theirs(spinning_mutex* m) noexcept { return reinterpret_cast<sqlite3_mutex*>(m); }

bool held_by_this_thread(const spinning_mutex& m) noexcept {
  return m.holder.load(std::memory_order_relaxed) == pthread_self();
}

void take_hold(spinning_mutex& m) noexcept {
  m.holder.store(pthread_self(), std::memory_order_relaxed);
  m.depth = 1;
}

int start_up() noexcept { return SQLITE_OK; }
int shut_down() noexcept { return SQLITE_OK; }

sqlite3_mutex* allocate(int kind) noexcept {
  if (kind == SQLITE_MUTEX_FAST || kind == SQLITE_MUTEX_RECURSIVE) {
    return theirs(new (std::nothrow) spinning_mutex);  // null when out of memory, as SQLite expects
  }
  if (kind < first_static || kind > last_static) {
    return nullptr;
  }
  return theirs(&static_mutexes[static_cast<std::size_t>(kind - first_static)]);
}

// Called by SQLite for the mutexes allocate() made, never for the static ones.
void free_mutex(sqlite3_mutex* m) noexcept {
  spinning_mutex* mutex = ours(m);
  pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

void enter(sqlite3_mutex* m) noexcept {
  spinning_mutex& mutex = *ours(m);
  if (held_by_this_thread(mutex)) {
    ++mutex.depth;
    return;
  }
  pthread_mutex_lock(&mutex.mutex);
  take_hold(mutex);
}

int try_enter(sqlite3_mutex* m) noexcept {
  spinning_mutex& mutex = *ours(m);
  if (held_by_this_thread(mutex)) {
    ++mutex.depth;
    return SQLITE_OK;
  }
  if (pthread_mutex_trylock(&mutex.mutex) != 0) {
    return SQLITE_BUSY;
  }
  take_hold(mutex);
  return SQLITE_OK;
}

void leave(sqlite3_mutex* m) noexcept {
  spinning_mutex& mutex = *ours(m);
  if (--mutex.depth == 0) {
    mutex.holder.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex.mutex);
  }
}

int held(sqlite3_mutex* m) noexcept { return held_by_this_thread(*ours(m)) ? 1 : 0; }
int not_held(sqlite3_mutex* m) noexcept { return held_by_this_thread(*ours(m)) ? 0 : 1; }

constexpr sqlite3_mutex_methods methods = {
    start_up, shut_down, allocate, free_mutex, enter, try_enter, leave, held, not_held,
};

}  // namespace

const sqlite3_mutex_methods& spinning_mutex_methods() noexcept { return methods; }

}  // namespace storage
