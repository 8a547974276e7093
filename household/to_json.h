#pragma once

// The household records and error bodies rendered as JSON documents in the writer's 4-space
// layout (json/writer.h), keys in declaration order. An empty list is [], never null: these
// replies are ours, and a page reading them need not tell the two apart. Rendering cannot fail.

#include <cstdint>
#include <string>
#include <string_view>

#include "household/records.h"

namespace household {

[[nodiscard]] std::string to_json(const roster& value);
[[nodiscard]] std::string to_json(const chore& value);
[[nodiscard]] std::string to_json(const chore_list& value);
[[nodiscard]] std::string to_json(const completions_page& value);

// {"error": message}
[[nodiscard]] std::string error_json(std::string_view message);
// {"error": message, "generation": generation}
[[nodiscard]] std::string error_json(std::string_view message, std::int64_t generation);
// {"error": message, "command": command}
[[nodiscard]] std::string error_json(std::string_view message, std::string_view command);

}  // namespace household
