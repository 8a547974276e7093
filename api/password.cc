#include "api/password.h"

#include <sched.h>
#include <sodium.h>

#include <string>
#include <thread>

#include "base/fair_queue.h"

namespace api {
namespace {

constexpr std::string_view argon2id_prefix = "$argon2id$v=19$";

// sodium_init must run before any other libsodium call; a function-local static makes the first
// caller run it and every concurrent caller wait for it.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The CPUs this process may run on: more checks at once than that would only share the same
// CPUs, each holding its own block of memory the while.
std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

// Each Argon2id check allocates the memory its hash names (64 MiB with the project's settings)
// for as long as it runs; without a bound a burst of sign-ins could take all of the memory. The
// queue is fair, so a check waits behind those that came before it, never for ever.
base::fair_queue& hash_checks() {
  static base::fair_queue queue(usable_cpus());
  return queue;
}

// Whether `stored` is a well-formed Argon2id hash string that libsodium can verify against.
// libsodium reads it as a NUL-terminated string, so a value with a NUL inside is not one.
bool is_argon2id_hash(const std::string& stored) {
  if (!stored.starts_with(argon2id_prefix) || stored.find('\0') != std::string::npos) {
    return false;
  }
  // needs_rehash decodes the whole string (parameters, salt, digest) without hashing anything,
  // and gives -1 only when it does not decode; the limits passed only decide between 0 and 1.
  return crypto_pwhash_argon2id_str_needs_rehash(stored.c_str(),
                                                 crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                                 crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != -1;
}

bool verify_hash(const std::string& hash, std::string_view submitted) {
  const base::fair_queue::turn turn = hash_checks().wait();
  return crypto_pwhash_argon2id_str_verify(hash.c_str(), submitted.data(), submitted.size()) == 0;
}

bool same_bytes(std::string_view stored, std::string_view submitted) {
  // The length is not secret enough to hide; the bytes are compared without an early exit.
  if (stored.size() != submitted.size()) {
    return false;
  }
  if (stored.empty()) {
    return true;
  }
  if (!sodium_ready()) {
    return false;
  }
  return sodium_memcmp(stored.data(), submitted.data(), stored.size()) == 0;
}

}  // namespace

bool password_matches(std::string_view stored, std::string_view submitted) {
  if (stored.starts_with(argon2id_prefix) && sodium_ready()) {
    const std::string hash(stored);
    if (is_argon2id_hash(hash)) {
      return verify_hash(hash, submitted);
    }
  }
  return same_bytes(stored, submitted);
}

}  // namespace api
