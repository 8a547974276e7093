#pragma once

// Buffers that a thread or connection reuses from request to request keep their capacity, so a
// request costs no allocation. One grown large by an unusual request (a long header or path) is
// let go instead, so that an idle connection never pins it.

#include <cstddef>
#include <string>

namespace base {

inline constexpr std::size_t reused_buffer_limit = 64 * 1024;

// Frees `buffer`'s storage when its capacity passed the limit; its content is gone either way.
inline void release_if_large(std::string& buffer) {
  if (buffer.capacity() > reused_buffer_limit) {
    std::string().swap(buffer);
  }
}

}  // namespace base
