#pragma once

// The one assertion of the fuzz targets: a broken property prints what broke and aborts, which
// libFuzzer reports as a crash, saving the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

}  // namespace fuzz
