#pragma once

// The statements one connection has prepared, kept for the next statement of the same text on
// that connection, so that a request which runs a statement the connection has run before skips
// parsing and planning it. A kept statement is reset and holds no bound values; SQLite prepares
// it again by itself when the schema has changed since.
//
// Belongs to its connection and is used only under that connection's lease, so it takes no lock.
// It must be destroyed before its connection is closed.

#include <cstddef>
#include <string_view>
#include <vector>

#include "storage/sqlite.h"

namespace storage {

class statement_cache {
 public:
  // More than the service runs, few enough to search one by one.
  static constexpr std::size_t capacity = 8;

  // A statement for `sql` on `conn`: a kept one of the same text, or one prepared now.
  [[nodiscard]] db_result<statement_ptr> take(sqlite3* conn, std::string_view sql);

  // Resets `stmt`, clears its values and keeps it for a later take(); the one kept longest is
  // finalized when all places are taken. `stmt` must have been prepared on this cache's
  // connection.
  void keep(statement_ptr stmt) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return kept_.size(); }

 private:
  std::vector<statement_ptr> kept_;  // oldest first
};

}  // namespace storage
