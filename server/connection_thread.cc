#include "server/connection_thread.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "server/connection.h"
#include "server/refusal.h"

namespace server {
namespace {

// What a connection thread is started with; the thread takes it over.
struct connection_start {
  const engine* eng;
  base::unique_fd fd;
  std::string remote_host;
  std::uint16_t remote_port;
};

// The peer's address as text and its port.
std::pair<std::string, std::uint16_t> peer_of(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  std::uint16_t port = 0;
  if (peer.ss_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    port = ntohs(in4->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return {text, port};
}

// Makes the calling thread a batch thread to the scheduler: a thread it wakes (a client's request
// arriving, a finished write) does not preempt it, but runs when it blocks, which a connection
// thread soon does. Preempted in the middle of a request, a thread keeps what it holds (the
// writers' turn, a connection of the pool) while it waits to run again, and every thread that
// needs it waits too. Where the system refuses, the thread stays as it was.
void run_as_batch_thread() noexcept {
#ifdef SCHED_BATCH
  const sched_param param{};  // batch threads have priority 0
  (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
#endif
}

// The lowest address of this thread's stack above its guard, set when a connection thread starts;
// 0 on every other thread.
thread_local std::uintptr_t stack_floor = 0;

void note_stack_floor() noexcept {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) {
    return;
  }
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (::pthread_attr_getstack(&attributes, &low, &size) == 0 &&
      ::pthread_attr_getguardsize(&attributes, &guard) == 0) {
    stack_floor = reinterpret_cast<std::uintptr_t>(low) + guard;
  }
  pthread_attr_destroy(&attributes);
}

// glibc's allocator gives threads up to eight heaps ("arenas") per CPU of the machine, each with
// its own partly used pages, and a service with thousands of connection threads soon has them all.
// Eight per CPU is right for the threads that run at once, which a process pinned to fewer CPUs
// than the machine has runs fewer of: the count is taken from the CPUs it may run on. (One per
// CPU saved a little more memory, but the threads then queued on the heaps' locks.)
void limit_allocator_heaps() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  if (cpus > 0) {
    (void)::mallopt(M_ARENA_MAX, 8 * cpus);
  }
}

}  // namespace

// Not inlined, so that the stack pointer read here lies below every frame of its callers.
[[gnu::noinline]] void release_unused_stack() noexcept {
  if (stack_floor == 0) {
    return;
  }
  std::uintptr_t sp = 0;
#if defined(__x86_64__)
  asm volatile("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
  asm volatile("mov %0, sp" : "=r"(sp));
#else
  return;  // no stack pointer to read: keep the pages
#endif
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The 128 bytes below the stack pointer (x86-64's red zone) may still hold data of this
  // function; the pages wholly below that hold nothing live.
  const std::uintptr_t end = (sp - 256) & ~(page - 1);
  if (end > stack_floor) {
    (void)::madvise(reinterpret_cast<void*>(stack_floor), end - stack_floor, MADV_DONTNEED);
  }
}

// The entry of every connection thread, outside the anonymous namespace so that the failure
// report can recognise it as the outermost frame worth showing.
void* connection_thread_entry(void* arg) noexcept {
  const engine* eng = nullptr;
  int fd = -1;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  {
    // Taken apart before serving, so that a waiting connection does not keep the block.
    const std::unique_ptr<connection_start> start(static_cast<connection_start*>(arg));
    eng = start->eng;
    fd = start->fd.release();
    remote_host = std::move(start->remote_host);
    remote_port = start->remote_port;
  }
  note_stack_floor();
  run_as_batch_thread();
  serve_connection(*eng, fd, std::move(remote_host), remote_port);
  return nullptr;
}

connection_threads::connection_threads(const engine& eng) : eng_(eng) {
  limit_allocator_heaps();
  pthread_attr_init(&attributes_);
  pthread_attr_setstacksize(&attributes_, connection_stack_size);
  pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_DETACHED);
}

connection_threads::~connection_threads() { pthread_attr_destroy(&attributes_); }

std::optional<std::string> connection_threads::start(base::unique_fd fd,
                                                     const sockaddr_storage& peer) const {
  std::unique_ptr<connection_start> start;
  try {
    auto [host, port] = peer_of(peer);
    start.reset(new connection_start{&eng_, std::move(fd), std::move(host), port});
  } catch (const std::bad_alloc&) {
    refuse(std::move(fd));  // still here: the allocation failed before it was taken
    return "no memory for a connection";
  }
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attributes_, &connection_thread_entry, start.get());
  if (rc != 0) {
    refuse(std::move(start->fd));
    return "cannot start a connection thread: " + std::string(std::strerror(rc));
  }
  (void)start.release();  // the thread owns it now
  return std::nullopt;
}

}  // namespace server
