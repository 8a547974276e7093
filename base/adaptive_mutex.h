#pragma once

// A mutex that spins for a moment before it sleeps: glibc's adaptive mutex, which learns how long
// to spin from how long the mutex was held before. For a lock that many threads take for well
// under a microsecond at a time, such as the pool's: a thread that finds it taken nearly always
// gets it a moment later, where a plain mutex would put it to sleep at once and make the holder
// pay a system call to wake it. Satisfies Lockable, for std::scoped_lock and std::unique_lock.

#include <pthread.h>

namespace base {

class adaptive_mutex {
 public:
  adaptive_mutex() = default;
  ~adaptive_mutex() { pthread_mutex_destroy(&mutex_); }
  adaptive_mutex(const adaptive_mutex&) = delete;
  adaptive_mutex& operator=(const adaptive_mutex&) = delete;

  void lock() noexcept { pthread_mutex_lock(&mutex_); }
  [[nodiscard]] bool try_lock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace base
