#include "tt/fatal.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace tt {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

namespace detail {

void thread_start_failed(std::string_view name, const std::system_error& error) {
  fatal(fmt::format("failed to spawn the {} thread: {}", name, error.what()));
}

}  // namespace detail

}  // namespace tt
