/*
 * Runs password_matches over tables of stored value, submitted value and expected verdict. The
 * tables cover the two ways a stored value can be treated: verified as an Argon2id hash, or
 * compared as plain bytes. Hashes are made by libsodium while the test runs, with a random salt,
 * so the damaged variants are derived from a fresh hash instead of being fixed text.
 */
#include "api/password.h"

#include <sodium.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Cheapest settings: the tests check the verification path, not the cost of the hash.
std::string argon2id_hash(std::string_view password) {
  // The helper calls libsodium itself, possibly before password_matches has initialised it. A
  // repeated sodium_init returns 1, not 0, so the check is for not negative.
  EXPECT_GE(sodium_init(), 0);
  // crypto_pwhash_STRBYTES counts the terminating NUL, so returning the array as a std::string
  // keeps just the hash text.
  char out[crypto_pwhash_STRBYTES];
  const int rc =
      crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                            crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13);
  EXPECT_EQ(rc, 0);
  return out;
}

// Argon2i has a higher minimum of passes than Argon2id (3 against 1 in libsodium), so it needs its
// own OPSLIMIT_MIN; the general one would be refused.
std::string argon2i_hash(std::string_view password) {
  EXPECT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  const int rc = crypto_pwhash_str_alg(out, password.data(), password.size(),
                                       crypto_pwhash_argon2i_OPSLIMIT_MIN,
                                       crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2I13);
  EXPECT_EQ(rc, 0);
  return out;
}

// The values are std::string, not const char*, so that a NUL inside one counts as a byte like the
// others.
struct test_case {
  const char* name;
  std::string stored;
  std::string submitted;
  bool want;
};

// The trace puts the row's name into a failure message, and EXPECT lets the remaining rows run
// after a mismatch.
void run(const test_case& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(api::password_matches(c.stored, c.submitted), c.want);
}

TEST(PasswordMatches, ComparesPlainValuesByteForByte) {
  using namespace std::string_literals;
  // The s suffix keeps all three bytes of "a\0b"; a bare literal would be cut to "a", and the row
  // expecting a mismatch would then compare equal values. The two spellings of the accented letter
  // differ in length too, 5 bytes against 6.
  const test_case cases[] = {
      {"same bytes", "secret", "secret", true},
      {"letter case differs", "secret", "Secret", false},
      {"trailing blank submitted", "secret", "secret ", false},
      {"trailing blank stored", "secret ", "secret", false},
      {"prefix of the stored value", "secret", "secre", false},
      {"last byte differs", "secret", "secreT", false},
      {"empty matches empty", "", "", true},
      {"empty stored, something submitted", "", "x", false},
      {"something stored, empty submitted", "x", "", false},
      {"embedded NUL on both sides", "a\0b"s, "a\0b"s, true},
      {"embedded NUL cuts nothing short", "a\0b"s, "a\0c"s, false},
      {"non-ASCII bytes", "p\xc3\xa4ss", "p\xc3\xa4ss", true},
      {"no Unicode normalisation", "p\xc3\xa4ss", "pa\xcc\x88ss", false},
      {"a value that only looks like a hash", "$argon2id$", "$argon2id$", true},
      {"another version is plain text", "$argon2id$v=18$abc", "$argon2id$v=18$abc", true},
      {"the hash prefix alone is plain text", "$argon2id$v=19$", "$argon2id$v=19$", true},
      {"a value past the prefix that does not decode", "$argon2id$v=19$hello",
       "$argon2id$v=19$hello", true},
      {"... and still only its exact bytes", "$argon2id$v=19$hello", "$argon2id$v=19$hellO", false},
  };
  for (const test_case& c : cases) {
    run(c);
  }
}

TEST(PasswordMatches, VerifiesArgon2idHashes) {
  const std::string hash = argon2id_hash("correct horse");
  // Without the prefix the rows below would exercise the plain comparison instead, so the test
  // stops here.
  ASSERT_TRUE(hash.starts_with("$argon2id$v=19$"));
  const std::string empty_hash = argon2id_hash("");
  std::string tampered = hash;
  // A character well inside the digest, so no padding bit can hide the change.
  char& digit = tampered[tampered.size() - 5];
  // Swapping 'A' and 'B' guarantees a different character that is still valid base64, so the
  // string decodes and reaches verification.
  digit = digit == 'A' ? 'B' : 'A';
  // Trying a damaged string with both the password and its own text shows which path it took: a
  // truncated hash matches its text, a tampered one matches neither.
  const test_case cases[] = {
      {"right password", hash, "correct horse", true},
      {"wrong password", hash, "correct horsE", false},
      {"trailing blank", hash, "correct horse ", false},
      {"the hash text itself", hash, hash, false},
      {"empty submitted", hash, "", false},
      {"hash of the empty password", empty_hash, "", true},
      {"hash of the empty password, something submitted", empty_hash, "x", false},
      {"tampered hash", tampered, "correct horse", false},
      {"truncated hash", hash.substr(0, hash.size() - 10), "correct horse", false},
      {"prefix alone", "$argon2id$v=19$", "", false},
      {"NUL inside a hash", hash + std::string(1, '\0') + "x", "correct horse", false},
      // Not valid hashes, so only their exact text matches.
      {"truncated hash, its own text", hash.substr(0, hash.size() - 10),
       hash.substr(0, hash.size() - 10), true},
      {"hash with a field after it, its own text", hash + "$x", hash + "$x", true},
      {"hash with a field after it, its password", hash + "$x", "correct horse", false},
      {"NUL inside a hash, its own text", hash + std::string(1, '\0') + "x",
       hash + std::string(1, '\0') + "x", true},
      // A valid hash whose digest was changed is still a hash: its text is not a password.
      {"tampered hash, its own text", tampered, tampered, false},
  };
  for (const test_case& c : cases) {
    run(c);
  }
}

// Only the Argon2id form is a hash here; other stored forms keep the plain comparison, so their
// password does not log in and their exact text does.
TEST(PasswordMatches, TreatsOtherHashFormsAsPlainText) {
  const std::string hash = argon2i_hash("correct horse");
  // Confirms that the stored value really is a hash of the other kind before its plain treatment
  // is tested.
  ASSERT_TRUE(hash.starts_with("$argon2i$"));
  const test_case cases[] = {
      {"password of an argon2i hash", hash, "correct horse", false},
      {"text of an argon2i hash", hash, hash, true},
  };
  for (const test_case& c : cases) {
    run(c);
  }
}

}  // namespace
