#include "db_tool/passwords.h"

#include <sodium.h>

#include <array>

namespace db_tool {

result<std::string> hash_password(std::string_view password) {
  if (sodium_init() < 0) {
    return refusal("libsodium could not be initialised");
  }
  std::array<char, crypto_pwhash_argon2id_STRBYTES> hash{};
  if (crypto_pwhash_argon2id_str(hash.data(), password.data(), password.size(),
                                 crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                 crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0) {
    return refusal("the password could not be hashed (out of memory?)");
  }
  return std::string(hash.data());
}

bool is_password_hash(std::string_view stored) {
  if (!stored.starts_with("$argon2id$v=19$") || stored.find('\0') != std::string_view::npos ||
      sodium_init() < 0) {
    return false;
  }
  // needs_rehash decodes the whole string without hashing anything and gives -1 only when it
  // does not decode, which is how the service tells a hash from a plain password.
  const std::string text(stored);
  return crypto_pwhash_argon2id_str_needs_rehash(text.c_str(),
                                                 crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                                 crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != -1;
}

}  // namespace db_tool
