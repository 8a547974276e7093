/*
 * Takes each parsed request to an exact route, a mount, a 307 redirect or the plain 404 reply.
 * Registration fills two lists in a routes object; dispatch walks them in that order and runs the
 * chosen handler between the start and the end of a request log entry. The redirect goes round
 * that chain, so it leaves no log entry. Nothing here locks the lists, so registration must be
 * over before requests are dispatched from several threads.
 */
#include "server/engine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"
#include "server/layers/recovery.h"
#include "server/layers/request_log.h"
#include "server/layers/run_mode.h"
#include "server/url_path.h"

namespace server {

// Each chain holds the two global layers and the route's own handler.
constexpr int chain_size = 3;

// Held through a shared pointer, so copies of an engine share one set: a route added to one copy
// is served by the others too.
struct engine::routes {
  struct route {
    std::string method;
    std::string path;
    handler fn;
  };
  struct mount {
    std::string prefix;  // "/" or "/scripts": no trailing slash except on "/"
    handler fn;
  };

  explicit routes(bool colour) : log(colour) {}

  server::layers::request_log log;
  // In order of registration. The first match wins, so a second route with the same method and
  // path is not reached.
  std::vector<route> table;
  std::vector<mount> mounts;  // longest prefix first

  // The request log around the recovery layer around `fn` (nothing for the not-found chain).
  void run_chain(request_state& ctx, const handler& fn) const {
    // The start is kept on this call's stack because the one log object serves concurrent
    // requests. The entry is written before dispatch finishes the reply.
    const server::layers::request_log::start s = server::layers::request_log::enter();
    server::layers::run_recovered(ctx, fn);
    log.leave(ctx, s);
  }
};

namespace {

// "%-6s %-25s --> %s (%d handlers)": padded, never cut.
void print_route_line(std::string_view method, std::string_view path, std::string_view name) {
  if (!server::layers::debug_mode()) {
    return;
  }
  // Each size is compared before subtracting because the difference is unsigned and would wrap for
  // longer text. "GET" gets 3 blanks and then the separating one.
  std::string line(method);
  line.append(method.size() < 6 ? 6 - method.size() : 0, ' ').append(" ").append(path);
  line.append(path.size() < 25 ? 25 - path.size() : 0, ' ').append(" --> ").append(name);
  line.append(" (").append(std::to_string(chain_size)).append(" handlers)");
  server::layers::debug_print(line);
}

bool keep_char_of_prefix(char c) { return base::is_alnum(c) || c == '/' || c == '-'; }

// Appends `s` with every byte outside ASCII written as "%XX", and every ASCII byte as it is: the
// raw query goes into Location unchanged but for those, which a header value must not carry.
void append_escaping_non_ascii(std::string& out, std::string_view s) {
  for (const char c : s) {
    // Where char is signed, a byte such as 0xC3 is negative: it would pass as ASCII below. As
    // unsigned it gives digits 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(base::upper_hex_digits[byte >> 4]);
      out.push_back(base::upper_hex_digits[byte & 15]);
    }
  }
}

void send_not_found(request_state& ctx) {
  ctx.reply.set_header("Content-Type", "text/plain");
  if (!ctx.reply.send("404 page not found")) {
    server::layers::debug_print("cannot write message to writer during serve error: " +
                                ctx.reply.error_text());
  }
}

}  // namespace

redirect_target trailing_slash_redirect(std::string_view path, std::string_view query,
                                        std::string_view forwarded_prefix) {
  std::string new_path(path);
  // Takes off one slash: "/a//" becomes "/a/". The size check keeps "/" from becoming empty.
  if (new_path.size() > 1 && new_path.back() == '/') {
    new_path.pop_back();
  }
  std::string prefix = clean_path(forwarded_prefix);
  if (prefix != ".") {
    std::string kept;
    kept.reserve(prefix.size());
    // For "/a/%/b", dropping "%" leaves "/a//b", and the slash check makes it "/a/b".
    for (const char c : prefix) {
      if (!keep_char_of_prefix(c)) {
        continue;
      }
      if (c == '/' && !kept.empty() && kept.back() == '/') {
        continue;  // removing characters may have brought two slashes together
      }
      kept.push_back(c);
    }
    // The path always brings its own slash, so the prefix "/" gives "//login" here. That stays in
    // out.path; the Location is cleaned to "/login".
    new_path = kept + new_path;
  }
  // The Location is cleaned again, keeping a trailing slash, before its non-ASCII bytes are
  // escaped: in the path the path escaping covers those, in the raw query only they are.
  std::string cleaned = clean_path(new_path);
  if (new_path.size() > 1 && new_path.back() == '/' && cleaned != "/") {
    cleaned.push_back('/');
  }
  redirect_target out;
  // A "?" inside the path becomes "%3F", so the first plain "?" in the Location starts the query.
  out.location = escape_path(cleaned);
  if (!query.empty()) {
    out.location.push_back('?');
    append_escaping_non_ascii(out.location, query);
  }
  out.path = std::move(new_path);
  return out;
}

engine::engine() {
  server::layers::debug_print(
      "[WARNING] Creating an Engine instance with the Logger and Recovery middleware already "
      "attached.\n\n");
  server::layers::debug_print(
      "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - using env:\texport SCOREKEEPER_MODE=release\n\n");
  // Registration and dispatch both go through this pointer, so an engine that was moved from must
  // not be used.
  routes_ = std::make_shared<routes>(server::layers::log_colours_wanted());
}

void engine::add_route(std::string_view method, std::string path, std::string_view handler_name,
                       handler fn) {
  // Printed first, while path still holds its text; the next statement moves it away.
  print_route_line(method, path, handler_name);
  routes_->table.push_back({std::string(method), std::move(path), std::move(fn)});
}

void engine::add_mount(std::string prefix, std::string_view handler_name, handler fn) {
  // Dispatch expects the slash just after the prefix, so "/scripts/" is stored as "/scripts".
  while (prefix.size() > 1 && prefix.back() == '/') {
    prefix.pop_back();
  }
  const std::string pattern = (prefix == "/" ? std::string() : prefix) + "/*filepath";
  print_route_line("GET", pattern, handler_name);
  print_route_line("HEAD", pattern, handler_name);
  auto& mounts = routes_->mounts;
  mounts.push_back({std::move(prefix), std::move(fn)});
  // Sorted at each registration so that dispatch can stop at the first match; "/" comes after the
  // longer prefixes. Being stable, the sort lets the earlier of two equal prefixes win.
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](const auto& a, const auto& b) { return a.prefix.size() > b.prefix.size(); });
}

void engine::dispatch(request_state& ctx) const {
  const std::string_view method = ctx.request.method();
  const std::string_view path = ctx.path;
  const routes& r = *routes_;

  for (const auto& route : r.table) {
    if (route.path == path && route.method == method) {
      r.run_chain(ctx, route.fn);
      (void)ctx.reply.finish();
      return;
    }
  }

  // The leading slash is checked because the "/" mount takes whatever arrives, and a target such
  // as "*" must fall through to 404.
  if ((method == "GET" || method == "HEAD") && !path.empty() && path.front() == '/') {
    for (const auto& m : r.mounts) {
      if (m.prefix == "/") {
        ctx.filepath = std::string(path);
      } else if (path.size() > m.prefix.size() && path.starts_with(m.prefix) &&
                 path[m.prefix.size()] == '/') {
        // With the prefix "/scripts" (8 characters), "/scripts/app.js" has its slash at index 8
        // and gives "/app.js". "/scripts" is too short and "/scriptsx/a" has "x" there, so both go
        // on to the next mount.
        ctx.filepath = std::string(path.substr(m.prefix.size()));
      } else {
        continue;
      }
      r.run_chain(ctx, m.fn);
      (void)ctx.reply.finish();
      return;
    }
  }

  if (method != "GET" && path.size() > 1 && path.back() == '/') {
    const std::string_view without = path.substr(0, path.size() - 1);
    for (const auto& route : r.table) {
      if (route.path == without && route.method == method) {
        const redirect_target target =
            trailing_slash_redirect(path, ctx.query, ctx.request.field("X-Forwarded-Prefix"));
        server::layers::debug_print("redirecting request 307: " + target.path + " --> " +
                                    target.location);
        // With 307 the client repeats the same method and body at the new address, which a POST
        // route needs.
        ctx.reply.set_status(307);
        ctx.reply.set_header("Location", target.location);
        (void)ctx.reply.finish();
        return;
      }
    }
  }

  // Set before the chain runs, so that the log entry shows 404.
  ctx.reply.set_status(404);
  r.run_chain(ctx, nullptr);
  // The standard text is sent only if the chain left an unsent 404; otherwise the reply is
  // finished as it stands.
  if (!ctx.reply.committed() && ctx.reply.status() == 404) {
    send_not_found(ctx);
    return;
  }
  (void)ctx.reply.finish();
}

}  // namespace server
