#include "page/page.h"

#include <memory>

#include "base/failure.h"
#include "html_template/loader.h"
#include "html_template/template_set.h"
#include "server/layers/recovery.h"
#include "server/layers/run_mode.h"

namespace page {
namespace {

constexpr std::string_view page_folder = "frontend";
constexpr std::string_view page_template = "index.html";
// A page larger than this is not worth keeping a buffer for between requests.
constexpr size_t kept_buffer_limit = 1 << 20;

// Set once at start, before any connection thread exists, and only read afterwards.
std::unique_ptr<const html_template::template_set> release_set;
bool parse_per_rendering = false;

std::string template_listing(const html_template::template_set& set) {
  const std::vector<std::string> names = set.names();
  std::string out = "Loaded HTML Templates (" + std::to_string(names.size()) + "): \n";
  for (const std::string& name : names) {
    out += "\t- ";
    out += name;
    out += '\n';
  }
  out += '\n';
  return out;
}

}  // namespace

base::failure load_page_templates() {
  html_template::load_result loaded = html_template::load_folder(page_folder);
  if (!loaded.set) {
    return std::move(loaded.error);
  }
  if (server::layers::debug_mode()) {
    server::layers::debug_print(template_listing(*loaded.set));
    release_set.reset();  // debug mode parses the folder anew for every rendering
    parse_per_rendering = true;
  } else {
    release_set = std::move(loaded.set);
    parse_per_rendering = false;
  }
  return std::nullopt;
}

void serve_index_page(server::request_state& ctx) {
  std::unique_ptr<const html_template::template_set> fresh;
  const html_template::template_set* set = release_set.get();
  if (parse_per_rendering) {
    html_template::load_result loaded = html_template::load_folder(page_folder);
    if (!loaded.set) {
      throw server::layers::handler_failure(
          std::move(loaded.error));  // before any header: 500, no body
    }
    fresh = std::move(loaded.set);
    set = fresh.get();
  }
  if (set == nullptr) {
    throw server::layers::handler_failure("the page templates were not loaded");
  }
  ctx.reply.set_status(200);
  ctx.reply.set_header("Content-Type", "text/html; charset=utf-8");

  thread_local std::string buffer;
  buffer.clear();
  buffer.reserve(16 * 1024);
  if (base::failure error = set->execute(page_template, buffer)) {
    ctx.attach_error(std::move(*error), server::error_kind::reported);
  }
  // What was produced stays; with nothing, the end of the chain sends the empty reply.
  if (!buffer.empty() && !ctx.reply.send(buffer)) {
    ctx.attach_error(ctx.reply.error_text(), server::error_kind::reported);
  }
  if (buffer.capacity() > kept_buffer_limit) {
    std::string().swap(buffer);
  }
}

}  // namespace page
