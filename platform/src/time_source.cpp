#include "tt/platform/time_source.hpp"

namespace tt::platform {

std::uint64_t file_time_from(std::chrono::system_clock::time_point t) {
  // 1601-01-01 lies 11,644,473,600 seconds before 1970-01-01.
  constexpr std::int64_t kEpochGap = 11'644'473'600LL * 10'000'000LL;
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(t.time_since_epoch())
          .count();
  const std::int64_t ft = ticks + kEpochGap;
  return ft > 0 ? static_cast<std::uint64_t>(ft) : 0;
}

std::chrono::steady_clock::time_point SystemTimeSource::monotonic_now() const {
  return std::chrono::steady_clock::now();
}

std::uint64_t SystemTimeSource::file_time_now() const { return file_time_from(std::chrono::system_clock::now()); }

std::uint64_t SystemTimeSource::unix_seconds() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace tt::platform
