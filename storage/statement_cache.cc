#include "storage/statement_cache.h"

#include <iterator>
#include <new>
#include <utility>

namespace storage {

db_result<statement_ptr> statement_cache::take(sqlite3* conn, std::string_view sql) {
  // Newest first: with several of the same text, the one just kept is the warmest.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (statement_text(it->get()) == sql) {
      statement_ptr found = std::move(*it);
      kept_.erase(std::next(it).base());
      return found;
    }
  }
  return prepare(conn, sql);
}

void statement_cache::keep(statement_ptr stmt) noexcept {
  if (!stmt) {
    return;
  }
  reset(stmt.get());
  if (kept_.size() == capacity) {
    kept_.erase(kept_.begin());  // finalized here
  }
  try {
    // Reserved once for all places, so that keeping allocates only the first time.
    kept_.reserve(capacity);
    kept_.push_back(std::move(stmt));
  } catch (const std::bad_alloc&) {
    // Out of memory: `stmt` is finalized instead of kept, and the next take prepares anew.
  }
}

}  // namespace storage
