// System information on the simulated PC of the stand-in and the Linux machine
// readings. The cases every registry runs are in tools/system_info_test.cpp.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "machine_linux.hpp"
#include "support/seeded_pc.hpp"
#include "tt/tools/system_info.hpp"

namespace tt::tools {
namespace {

using platform::linux_backend::StandInRegistry;
using testing::SeededPc;
using testing::TestPlatform;

constexpr std::string_view kClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

class StandInSystemInformation : public SeededPc {
 protected:
  StandInSystemInformation() {
    pc.machine.times = {platform::SystemTimes{100, 300, 100}, platform::SystemTimes{130, 400, 140}};
  }
};

TEST_F(StandInSystemInformation, DescribesTheSeededPcExactly) {
  pc.machine.memory = platform::MemoryStatus{34'359'738'368, 20'000'000'000, 41};
  pc.machine.processors = 24;
  pc.machine.tick = 123'456'789;
  EXPECT_EQ(json::to_compact(read_system_info(p)),
            R"j({"cpuModel":"13th Gen Intel(R) Core(TM) i7-13700K","logicalProcessors":24,"cpuPercent":78.57142857142857,)j"
            R"j("gpus":[{"name":"NVIDIA GeForce RTX 4090","driverVersion":"32.0.15.6094","vendor":"nvidia"}],)j"
            R"j("ramTotalBytes":34359738368,"ramAvailableBytes":20000000000,"ramLoadPercent":41,)j"
            R"j("uptimeSeconds":123456,"osBuild":"23H2 (build 22631)"})j");
  EXPECT_EQ(pc.machine.slept_ms, 400u);
}

TEST_F(StandInSystemInformation, SkipsAnAdapterKeyThatCannotBeRead) {
  registry.fail_open(platform::RegRoot::local_machine, fmt::format("{}\\0000", kClass), 5);
  EXPECT_TRUE(read_system_info(p).gpus.empty());
}

std::uint64_t meminfo_kib(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

TEST(ProcMachine, GivesTheFiguresOfThisMachine) {
  platform::linux_backend::ProcMachine machine;
  StandInRegistry registry(platform::linux_backend::registry_seed());
  TestPlatform pc({.registry = &registry, .machine = &machine});
  const SystemInfo info = read_system_info(pc.get());

  EXPECT_EQ(info.logical_processors, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.ram_total_bytes, meminfo_kib("MemTotal") * 1024);
  ASSERT_TRUE(info.ram_available_bytes && info.ram_load_percent);
  EXPECT_LE(*info.ram_available_bytes, *info.ram_total_bytes);
  EXPECT_LE(*info.ram_load_percent, 100u);
  ASSERT_TRUE(info.cpu_percent);
  EXPECT_GE(*info.cpu_percent, 0.0);
  EXPECT_LE(*info.cpu_percent, 100.0);

  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  EXPECT_NEAR(static_cast<double>(info.uptime_seconds), uptime, 2.0);
  EXPECT_EQ(info.cpu_model, "13th Gen Intel(R) Core(TM) i7-13700K") << "names come from the simulated PC";
}

TEST(ProcMachine, CountsIdleInsideKernelTimeAsWindowsDoes) {
  platform::linux_backend::ProcMachine machine;
  const auto t = machine.system_times();
  ASSERT_TRUE(t);
  EXPECT_GE(t->kernel, t->idle);
  EXPECT_GT(t->kernel + t->user, 0u);
}

}  // namespace
}  // namespace tt::tools
