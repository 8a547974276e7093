// What a static request costs the service apart from the network: the mount's open check and the
// file server (open, fstat, headers, sendfile to a socket) for a 20 KB script, the same request
// answered 304, a two-range reply, many ranges streamed (with the heap the reply takes), and the
// pieces every request uses (the type table lookup, parsing a date, parsing a range). The socket
// is drained by a second thread, as a client would.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "server/http_date.h"
#include "server/http_request.h"
#include "server/request_state.h"
#include "static_files/byte_range.h"
#include "static_files/content_type.h"
#include "static_files/static_mount.h"

namespace {

namespace http = boost::beast::http;

// Bytes live on the heap, and the most since last reset, counted by the operators below. The
// benchmarks run on one thread; the drain thread allocates nothing while they run.
std::atomic<std::size_t> heap_live = 0;
std::atomic<std::size_t> heap_peak = 0;

}  // namespace

void* operator new(std::size_t size) {
  // The size is kept in front of the block, so that delete can count it back.
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  *block = size;
  const std::size_t now = heap_live += size;
  if (now > heap_peak) {
    heap_peak = now;
  }
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

// GCC takes `p` for a block of operator new and warns of the free; here it is the malloc above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  if (p == nullptr) {
    return;
  }
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  heap_live -= *block;
  std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// A script folder holding one 20 KB script, and a socket whose peer is read to the end.
class fixture {
 public:
  fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "file-bench-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    std::ofstream(folder_ + "/app.js") << std::string(20480, 'x');
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
    drain_ = std::thread([fd = fds_[1]] {
      char buf[65536];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~fixture() {
    ::shutdown(fds_[0], SHUT_WR);
    drain_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
    std::filesystem::remove_all(folder_);
  }
  fixture(const fixture&) = delete;
  fixture& operator=(const fixture&) = delete;

  [[nodiscard]] const std::string& folder() const { return folder_; }

  // One request through the mount, as the engine runs it; gives the status sent.
  int serve(const server::handler& mount, http::field name = {}, const std::string& value = {},
            const std::string& file = "/app.js") {
    server::http_request req(http::verb::get, "/scripts" + file, 11);
    if (!value.empty()) {
      req.set(name, value);
    }
    server::reply_writer writer(fds_[0], false, 1, server::connection_header::none);
    server::request_state ctx(req, writer);
    ctx.path = "/scripts" + file;
    ctx.filepath = file;
    mount(ctx);
    (void)writer.finish();
    return writer.status();
  }

 private:
  std::string folder_;
  int fds_[2] = {-1, -1};
  std::thread drain_;
};

void serve_script(benchmark::State& state) {
  fixture f;
  const server::handler mount = static_files::static_mount("/scripts", f.folder());
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.serve(mount));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 20480);
}
BENCHMARK(serve_script);

void serve_script_not_modified(benchmark::State& state) {
  fixture f;
  const server::handler mount = static_files::static_mount("/scripts", f.folder());
  const std::string later = server::format_http_date(std::time(nullptr) + 3600);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.serve(mount, http::field::if_modified_since, later));
  }
}
BENCHMARK(serve_script_not_modified);

void serve_two_ranges(benchmark::State& state) {
  fixture f;
  const server::handler mount = static_files::static_mount("/scripts", f.folder());
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.serve(mount, http::field::range, "bytes=0-1023,-1024"));
  }
}
BENCHMARK(serve_two_ranges);

// A reply of many ranges of a 1 MB file: the parts are streamed, so the heap the reply takes at
// its peak ("peak_heap") stays that of the parsed range list, whatever the body's length
// ("body_bytes").
void serve_many_ranges(benchmark::State& state) {
  fixture f;
  std::ofstream(f.folder() + "/big.bin") << std::string(1 << 20, 'y');
  const server::handler mount = static_files::static_mount("/scripts", f.folder());
  std::string header = "bytes=";
  const auto count = static_cast<int>(state.range(0));
  const int step = (1 << 20) / count;
  for (int i = 0; i < count; ++i) {
    header +=
        (i == 0 ? "" : ",") + std::to_string(i * step) + "-" + std::to_string(i * step + step / 2);
  }
  std::size_t peak = 0;
  for (auto _ : state) {
    heap_peak = heap_live.load();
    const std::size_t before = heap_live;
    benchmark::DoNotOptimize(f.serve(mount, http::field::range, header, "/big.bin"));
    peak = std::max(peak, heap_peak - before);
  }
  state.counters["peak_heap"] = static_cast<double>(peak);
  state.counters["header_bytes"] = static_cast<double>(header.size());
  state.counters["body_bytes"] = static_cast<double>(count) * (step / 2 + 1);
}
BENCHMARK(serve_many_ranges)->Arg(2)->Arg(100)->Arg(2000);

void type_lookup(benchmark::State& state) {
  const static_files::type_table& table = static_files::host_type_table();  // loaded here, once
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.lookup(".js"));
    benchmark::DoNotOptimize(table.lookup(".PNG"));
  }
}
BENCHMARK(type_lookup);

void parse_date(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(server::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"));
  }
}
BENCHMARK(parse_date);

void parse_range(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(static_files::parse_byte_ranges("bytes=0-1023, 4096-, -512", 1 << 20));
  }
}
BENCHMARK(parse_range);

}  // namespace

BENCHMARK_MAIN();
