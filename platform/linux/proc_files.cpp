#include "proc_files.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tt::platform::linux_backend {
namespace {

std::uint64_t ticks_per_second() {
  static const std::uint64_t ticks = [] {
    const long n = ::sysconf(_SC_CLK_TCK);
    return n > 0 ? static_cast<std::uint64_t>(n) : 100;
  }();
  return ticks;
}

}  // namespace

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::uint64_t ticks_to_units(std::uint64_t ticks) { return ticks * (kUnitsPerSecond / ticks_per_second()); }

}  // namespace tt::platform::linux_backend
