#pragma once

// A file system layer for SQLite that passes every call on to the default one and counts the
// exclusive locks asked for on database files (not journals or logs): for tests of which
// connections try to take a file for themselves. While a lock_recorder lives it is SQLite's
// default, so every connection opened meanwhile goes through it; those connections must be
// closed before it ends. One at a time per process.

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

namespace test_support {

class lock_recorder {
 public:
  lock_recorder() : real_(sqlite3_vfs_find(nullptr)) {
    current() = this;
    vfs_ = *real_;
    vfs_.zName = "lock-recorder";
    vfs_.szOsFile = static_cast<int>(sizeof(file)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) {
      std::abort();
    }
  }
  ~lock_recorder() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    current() = nullptr;
  }
  lock_recorder(const lock_recorder&) = delete;
  lock_recorder& operator=(const lock_recorder&) = delete;

  // Exclusive locks asked for on database files since the recorder began or was last cleared.
  [[nodiscard]] int exclusive_requests() const { return exclusive_.load(); }
  void clear() { exclusive_.store(0); }

 private:
  // Ours first, the default layer's file right after it.
  struct file {
    sqlite3_file base;
    bool database;
  };
  static sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<file*>(f) + 1);
  }
  static lock_recorder*& current() {
    static lock_recorder* one = nullptr;
    return one;
  }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags,
                  int* out_flags) {
    auto* self = static_cast<lock_recorder*>(vfs->pAppData);
    auto* ours = reinterpret_cast<file*>(f);
    ours->base.pMethods = nullptr;
    const int rc = self->real_->xOpen(self->real_, name, real(f), flags, out_flags);
    if (rc == SQLITE_OK && real(f)->pMethods != nullptr) {
      ours->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
      ours->base.pMethods = &methods;
    }
    return rc;
  }

  static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
  static int read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
    return real(f)->pMethods->xRead(real(f), out, n, at);
  }
  static int write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
    return real(f)->pMethods->xWrite(real(f), in, n, at);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
  }
  static int sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
  }
  static int lock(sqlite3_file* f, int level) {
    if (level == SQLITE_LOCK_EXCLUSIVE && reinterpret_cast<file*>(f)->database) {
      ++current()->exclusive_;
    }
    return real(f)->pMethods->xLock(real(f), level);
  }
  static int unlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
  }
  static int check_reserved(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
  }
  static int file_control(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
  }
  static int sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
  static int device_characteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
  }
  static int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
  }
  static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
  static int shm_unmap(sqlite3_file* f, int remove) {
    return real(f)->pMethods->xShmUnmap(real(f), remove);
  }
  static int fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), at, n, out);
  }
  static int unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
    return real(f)->pMethods->xUnfetch(real(f), at, page);
  }

  // Version 3 (shared memory and memory-mapped reads), which the default layer's files offer.
  static constexpr sqlite3_io_methods methods = {
      3,
      &close,
      &read,
      &write,
      &truncate,
      &sync,
      &file_size,
      &lock,
      &unlock,
      &check_reserved,
      &file_control,
      &sector_size,
      &device_characteristics,
      &shm_map,
      &shm_lock,
      &shm_barrier,
      &shm_unmap,
      &fetch,
      &unfetch,
  };

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  std::atomic<int> exclusive_{0};
};

}  // namespace test_support
