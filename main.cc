// Process entry: the start-up sequence in its fixed order, then serving until killed.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/stacktrace.hpp>

#include "api/activities.h"
#include "api/history.h"
#include "api/login.h"
#include "base/fd_io.h"
#include "household/chores.h"
#include "household/completions.h"
#include "household/roster.h"
#include "household/setting.h"
#include "page/page.h"
#include "server/engine.h"
#include "server/layers/recovery.h"
#include "server/layers/run_mode.h"
#include "server/listener.h"
#include "static_files/static_mount.h"
#include "storage/pool.h"

namespace {

constexpr std::string_view service_address = "localhost:8080";

// A failed start: the text, then where it happened, then exit status 2.
[[noreturn]] void fail_start(const std::string& text) {
  (void)base::write_all(
      STDERR_FILENO, text + "\n\n" + server::layers::format_trace(boost::stacktrace::stacktrace()));
  std::_Exit(2);
}

}  // namespace

int main() {
  // A client that closes early must cost its connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  const char* mode_value = std::getenv("SCOREKEEPER_MODE");
  const std::string_view mode_text = mode_value == nullptr ? "" : mode_value;
  const std::optional<server::layers::run_mode> mode = server::layers::parse_run_mode(mode_text);
  if (!mode) {
    fail_start("scorekeeper mode unknown: " + std::string(mode_text) +
               " (available modes: debug release test)");
  }
  server::layers::set_mode(*mode);

  // Read with the mode, before anything else, so that a wrong value fails the start the same way.
  const char* household_value = std::getenv("SCOREKEEPER_HOUSEHOLD");
  const std::string_view household_text = household_value == nullptr ? "" : household_value;
  const std::optional<bool> household_on = household::parse_setting(household_text);
  if (!household_on) {
    fail_start("scorekeeper household setting unknown: " + std::string(household_text) +
               " (available settings: on off)");
  }

  storage::db.set_data_source("./database/data.db");

  server::engine engine;
  engine.add_route("POST", "/login", "login", api::login);
  engine.add_route("POST", "/completeTask", "completeTask", api::completeTask);
  engine.add_route("POST", "/addTask", "addTask", api::addTask);
  engine.add_route("GET", "/getTasks", "getTasks", api::getTasks);
  engine.add_route("GET", "/getHistory", "getHistory", api::getHistory);

  if (const base::failure error = page::load_page_templates()) {
    fail_start(*error);
  }
  engine.add_route("GET", "/", "page.serve_index_page", page::serve_index_page);
  engine.add_mount("/", "static_files.static_mount", static_files::static_mount("/", "./frontend"));
  engine.add_mount("/scripts", "static_files.static_mount",
                   static_files::static_mount("/scripts", "./scripts"));
  // After every specified route, so that their listing stays as it is; off, nothing of the
  // household layer is registered at all.
  if (*household_on) {
    engine.add_route("GET", "/household/roster", "household.get_roster", household::get_roster);
    engine.add_route("GET", "/household/chores", "household.get_chores", household::get_chores);
    engine.add_route("POST", "/household/chores", "household.set_chore", household::set_chore);
    engine.add_route("GET", "/household/completions", "household.get_completions",
                     household::get_completions);
  }

  server::layers::debug_print(
      "[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
      "Please read the documentation on trusted proxies for details.");
  server::layers::debug_print("Listening and serving HTTP on " + std::string(service_address));

  const std::string error = server::listen_and_serve(engine, service_address);
  // A failed listen is reported in every mode and ends with status 1, so that a supervisor sees
  // that the service never served.
  (void)base::write_all(STDERR_FILENO,
                        (server::layers::debug_mode() ? "[debug] [ERROR] " : "") + error + "\n");
  return 1;
}
