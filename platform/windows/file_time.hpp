#pragma once
// Windows' FILETIME as one number: 100 ns units, since 1601-01-01 UTC for a point in
// time, or a length of time for the process and system times.

#include <windows.h>

#include <cstdint>

namespace tt::platform::windows {

inline std::uint64_t file_time_units(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

}  // namespace tt::platform::windows
