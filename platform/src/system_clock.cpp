#include "tt/platform/system_clock.hpp"

#include <chrono>

namespace tt::platform {

std::uint64_t SystemClock::unix_seconds() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace tt::platform
