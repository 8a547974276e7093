#pragma once

// Password hashes as the tool stores them and the service's sign-in verifies them: Argon2id in
// libsodium's string form ("$argon2id$v=19$..."), with libsodium's interactive limits.

#include <string>
#include <string_view>

#include "db_tool/db_access.h"

namespace db_tool {

// The hash of `password`, whatever it holds: the rules for new passwords are field_rules.h's.
[[nodiscard]] result<std::string> hash_password(std::string_view password);

// Whether a stored value is such a hash, as the service decides it: anything else it compares as
// a plain-text password.
[[nodiscard]] bool is_password_hash(std::string_view stored);

}  // namespace db_tool
