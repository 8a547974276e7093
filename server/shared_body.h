#pragma once

// A large reply body that identical replies in flight share. Many clients asking for the same
// large list at the same time (the same snapshot of a table) would each keep a copy of the same
// text until they had read it; interned, they keep one, and each connection only refers to it.
//
// A body is interned by its length, a hash and a comparison of every byte, so replies share a
// buffer only when they are byte for byte the same: nothing a client receives changes. The
// buffer is counted once in the reply budget (server/memory_budgets.h), by the hold that rendered
// it, and given back when the last reply that sends it is gone. Its readers are cut off together,
// when room is wanted and none of them took a byte of it for the stall limit; one that reads
// keeps it, and with it the others, who cost nothing more.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_budget.h"

namespace server {

class shared_body {
 public:
  // Bodies of at least this size are interned; smaller ones are sent from their own string.
  static constexpr std::size_t min_size = std::size_t{1} << 20;

  // The body equal to `text` that replies in flight share, made from `text` when there is none.
  // `rendering` is what the reply took of the reply budget to build it: the new body's budget
  // (set to its size), or given back when an equal body exists already.
  [[nodiscard]] static std::shared_ptr<shared_body> intern(std::string text,
                                                           base::byte_budget::hold rendering);

  shared_body(std::string text, std::size_t hash) : text_(std::move(text)), hash_(hash) {}
  shared_body(const shared_body&) = delete;
  shared_body& operator=(const shared_body&) = delete;
  ~shared_body();

  [[nodiscard]] std::string_view text() const { return text_; }

  // The connection `socket_fd` sends the body from now until remove_reader: cutting the body
  // off shuts its socket, so its write fails.
  void add_reader(int socket_fd);
  void remove_reader(int socket_fd);
  // A reader took bytes of it.
  void note_progress() noexcept { memory_.note_progress(); }

 private:
  // Shuts every reader's socket; runs under the budget's lock.
  void cut_off() noexcept;

  const std::string text_;
  const std::size_t hash_;
  base::byte_budget::hold memory_;
  std::mutex readers_mutex_;  // guards readers_ and cut_
  std::vector<int> readers_;
  bool cut_ = false;  // once cut off, no later reply joins it
};

}  // namespace server
