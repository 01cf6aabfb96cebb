#pragma once
// Reading /proc for the process table and the machine readings: its small files whole,
// and its times, counted in clock ticks, in Windows' 100-nanosecond units.

#include <cstdint>
#include <optional>
#include <string>

namespace tt::platform::linux_backend {

inline constexpr std::uint64_t kUnitsPerSecond = 10'000'000;  // 100 ns units

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path);

// A time of /proc, in clock ticks (USER_HZ), in 100 ns units.
std::uint64_t ticks_to_units(std::uint64_t ticks);

}  // namespace tt::platform::linux_backend
