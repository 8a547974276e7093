#pragma once

// The six records that the handlers exchange with the client and the database. Plain structs:
// fields in declaration order, which is also the order of the keys in a reply. Integers are
// signed 64-bit, texts are UTF-8 byte strings, and a fresh record is all zeros and empties.

#include <cstdint>
#include <string>
#include <vector>

namespace records {

// Body of POST /login. Its failure replies carry the key "name" alone.
struct loginInput {
  std::string Name;      // "name"
  std::string Password;  // "password"
};

// One row of `users`. `Password` is never written to a reply.
struct loginOutput {
  std::int64_t UID = 0;  // "uid"
  std::string Name;      // "name"
  std::string Password;  // never rendered
  std::string Role;      // "role"
};

// One activity: body and reply of POST /addTask, one row of `activities`.
struct task {
  std::int64_t TID = 0;     // "tid"
  std::string Name;         // "name"
  std::int64_t Points = 0;  // "points"
};

// Reply of GET /getTasks. An empty list renders as null.
struct taskArray {
  std::vector<task> Tasks;  // "tasks"
};

// One completion: body and reply of POST /completeTask, one row of `history`.
struct historyData {
  std::int64_t UID = 0;           // "uid"
  std::int64_t TID = 0;           // "tid", the column `taskid`
  std::string Time;               // "time"
  std::int64_t PointsGained = 0;  // "pointsGained"
};

// Reply of GET /getHistory. An empty list renders as null.
struct historyArray {
  std::vector<historyData> History;  // "history"
};

}  // namespace records
