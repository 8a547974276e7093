#pragma once

// How a stored password is checked against a submitted one at login.

#include <string_view>

namespace api {

// Whether `submitted` is the password that `stored` records. A stored value that is a valid hash
// in the Argon2id string form ("$argon2id$v=19$..."), as the project's tools write it, is verified
// with libsodium. Any other stored value, one that only begins like such a hash included, is a
// plain password and matches only the same bytes, compared in time that does not depend on where
// they differ.
// Nothing is trimmed, folded or normalised; the empty text matches only the empty text.
// Safe to call from any number of threads at once; at most as many hashes are checked at once as
// the process has CPUs to run on, and further checks wait their turn in arrival order.
[[nodiscard]] bool password_matches(std::string_view stored, std::string_view submitted);

}  // namespace api
