#include "api/password.h"

#include <sodium.h>

#include <string>

namespace api {
namespace {

constexpr std::string_view argon2id_prefix = "$argon2id$v=19$";

// sodium_init must run before any other libsodium call; a function-local static makes the first
// caller run it and every concurrent caller wait for it.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool verify_hash(std::string_view stored, std::string_view submitted) {
  if (!sodium_ready()) {
    return false;
  }
  // libsodium reads the hash as a NUL-terminated string; a stored value with a NUL inside would
  // be cut short there, so it cannot be a hash this function accepts.
  if (stored.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string hash(stored);
  return crypto_pwhash_str_verify(hash.c_str(), submitted.data(), submitted.size()) == 0;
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
  if (stored.starts_with(argon2id_prefix)) {
    return verify_hash(stored, submitted);
  }
  return same_bytes(stored, submitted);
}

}  // namespace api
