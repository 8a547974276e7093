// What GET "/" costs in the page renderer, without TCP: rendering the shipped page from a set
// parsed and analysed once (release mode), the whole index page handler writing its reply to a
// socket pair (release mode), and the parse of the page folder that debug mode does for every
// rendering.
//
//   build/bench/page_bench [--benchmark_filter=...]

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "html_template/loader.h"
#include "page/page.h"
#include "server/http_request.h"
#include "server/layers/run_mode.h"

namespace {

const std::string page_folder = std::string(SCOREKEEPER_SOURCE_DIR) + "/frontend";

void release_rendering(benchmark::State& state) {
  html_template::load_result loaded = html_template::load_folder(page_folder);
  if (!loaded.set) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  std::string out;
  out.reserve(16 * 1024);
  for (auto _ : state) {
    out.clear();
    if (loaded.set->execute("index.html", out)) {
      state.SkipWithError("rendering failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(release_rendering)->ThreadRange(1, 4);

// The handler with its reply head, written to a socket pair whose other end a thread drains.
void release_handler(benchmark::State& state) {
  std::filesystem::current_path(SCOREKEEPER_SOURCE_DIR);
  server::layers::set_mode(server::layers::run_mode::release);
  if (page::load_page_templates()) {
    state.SkipWithError("the page folder did not load");
    return;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread drain([fd = fds[1]] {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  server::http_request req;
  req.method(boost::beast::http::verb::get);
  req.target("/");
  for (auto _ : state) {
    server::reply_writer writer(fds[0], false, 1, server::connection_header::none);
    server::request_state ctx(req, writer);
    page::serve_index_page(ctx);
    benchmark::DoNotOptimize(writer.finish());
  }
  ::close(fds[0]);
  drain.join();
  ::close(fds[1]);
}
BENCHMARK(release_handler);

void debug_parse_and_render(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    html_template::load_result loaded = html_template::load_folder(page_folder);
    out.clear();
    if (!loaded.set || loaded.set->execute("index.html", out)) {
      state.SkipWithError("loading or rendering failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(debug_parse_and_render);

}  // namespace

BENCHMARK_MAIN();
