#include "server/memory_budgets.h"

namespace server {

base::byte_budget& reply_budget() {
  static base::byte_budget budget(reply_budget_bytes, stall_limit);
  return budget;
}

base::byte_budget& body_budget() {
  static base::byte_budget budget(body_budget_bytes, stall_limit);
  return budget;
}

}  // namespace server
