#pragma once

// Each record or list rendered as a JSON document in the writer's layout, keys in declaration
// order. An empty list is `null`. Rendering cannot fail.

#include <string>
#include <vector>

#include "records/records.h"

namespace records {

// A loginInput renders as its name alone, and a loginOutput without its password: "uid",
// "name", "role". No rendering ever carries a password.
[[nodiscard]] std::string to_json(const loginInput& value);
[[nodiscard]] std::string to_json(const loginOutput& value);
[[nodiscard]] std::string to_json(const task& value);
[[nodiscard]] std::string to_json(const taskArray& value);
[[nodiscard]] std::string to_json(const std::vector<task>& value);
[[nodiscard]] std::string to_json(const historyData& value);
[[nodiscard]] std::string to_json(const historyArray& value);
[[nodiscard]] std::string to_json(const std::vector<historyData>& value);

}  // namespace records
