#include "machine_linux.hpp"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "proc_files.hpp"

namespace tt::platform::linux_backend {

std::optional<SystemTimes> ProcMachine::system_times() {
  const auto stat = read_small_file("/proc/stat");
  if (!stat || !stat->starts_with("cpu ")) return std::nullopt;
  std::istringstream line(stat->substr(4, stat->find('\n') - 4));
  // user nice system idle iowait irq softirq steal
  std::uint64_t v[8] = {};
  for (auto& n : v) {
    if (!(line >> n)) return std::nullopt;
  }
  const std::uint64_t idle = v[3] + v[4];
  SystemTimes t;
  t.idle = ticks_to_units(idle);
  t.kernel = ticks_to_units(v[2] + v[5] + v[6] + idle);
  t.user = ticks_to_units(v[0] + v[1] + v[7]);
  return t;
}

std::optional<MemoryStatus> ProcMachine::memory_status() {
  const auto info = read_small_file("/proc/meminfo");
  if (!info) return std::nullopt;
  const auto kib = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const std::size_t at = info->find(key);
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(info->substr(at + key.size()));
    std::uint64_t n = 0;
    if (!(in >> n)) return std::nullopt;
    return n * 1024;
  };
  const auto total = kib("MemTotal:");
  const auto available = kib("MemAvailable:");
  if (!total || !available || *total == 0) return std::nullopt;
  const std::uint64_t used = *total > *available ? *total - *available : 0;
  return MemoryStatus{*total, *available, static_cast<std::uint32_t>(used * 100 / *total)};
}

std::uint32_t ProcMachine::processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::uint64_t ProcMachine::tick_count_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

void ProcMachine::sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace tt::platform::linux_backend
