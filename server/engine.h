#pragma once

// The engine: the route table, the layer chain around every handler, dispatch of one request,
// the not-found reply and the trailing-slash redirect. Built before the first accept and only
// read afterwards, so dispatch takes no lock.
//
// Every chain is [request log, recovery layer, handler]; a request that nothing takes runs
// [request log, recovery layer] and then gets the not-found reply. Matching is exact and
// case-sensitive on the decoded path: explicit routes first, then for GET and HEAD the mounts
// (the longest prefix wins), then the trailing-slash redirect, then the not-found reply. A HEAD
// request never reaches a GET route, and no request gets 405.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/request_state.h"

namespace server {

using handler = std::function<void(request_state&)>;

class engine {
 public:
  // Prints the two engine warnings in debug mode and installs the two global layers: the request
  // log (which decides here, once, whether it colours its entries) and the recovery layer.
  engine();

  // Registers `fn` for an exact method and path; in debug mode prints the route line
  // "%-6s %-25s --> %s (%d handlers)" with `handler_name`.
  void add_route(std::string_view method, std::string path, std::string_view handler_name,
                 handler fn);

  // Registers a static mount for GET and HEAD under `prefix` joined with "/*filepath" ("/" gives
  // "/*filepath"): two route lines in debug mode. The handler finds the rest of the decoded path,
  // with its leading "/", in request_state::filepath.
  void add_mount(std::string prefix, std::string_view handler_name, handler fn);

  // Runs one parsed request to its end: the matched chain, the redirect or the not-found reply,
  // then sends the head if nothing was sent. `ctx.path` and `ctx.query` must be filled.
  void dispatch(request_state& ctx) const;

  // Implementation detail, defined in engine.cc.
  struct routes;

 private:
  std::shared_ptr<routes> routes_;
};

// The trailing-slash redirect of a request for `path` (which ends in "/") with the raw `query`
// and the value of "X-Forwarded-Prefix" (empty when absent).
struct redirect_target {
  std::string path;  // the new path, unescaped, as the debug note shows it
  // The "Location" value: the cleaned path escaped, then "?" and the raw query with its bytes
  // outside ASCII escaped.
  std::string location;
};
[[nodiscard]] redirect_target trailing_slash_redirect(std::string_view path, std::string_view query,
                                                      std::string_view forwarded_prefix);

}  // namespace server
