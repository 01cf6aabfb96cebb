#pragma once
// How a helper program tells the test that started it how far it got: one line on its
// standard output, flushed at once so the test reads it while the helper goes on.

#include <cstdio>
#include <string_view>

namespace tt::testing {

inline void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tt::testing
