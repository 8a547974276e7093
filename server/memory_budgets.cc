#include "server/memory_budgets.h"

#include <malloc.h>

namespace server {

base::byte_budget& reply_budget() {
  static base::byte_budget budget(reply_budget_bytes, stall_limit);
  return budget;
}

base::byte_budget& body_budget() {
  static base::byte_budget budget(body_budget_bytes, stall_limit);
  return budget;
}

void limit_allocator_retention() {
  // Fixed, not raised by glibc after each large free, which would keep the next large blocks in
  // the arenas.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace server
