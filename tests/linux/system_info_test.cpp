#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "proc_processes.hpp"
#include "seeded_pc.hpp"
#include "tt/tools/system_info.hpp"

namespace tt::tools {
namespace {

using platform::linux_backend::StandInRegistry;
using testing::SeededPc;
using testing::TestPlatform;

constexpr std::string_view kClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

class SystemInformation : public SeededPc {
 protected:
  SystemInformation() {
    pc.machine.times = {platform::SystemTimes{100, 300, 100}, platform::SystemTimes{130, 400, 140}};
  }
  void set(std::string_view path, std::string_view name, std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    auto key = registry.create_key(platform::RegRoot::local_machine, text::to_utf16(path),
                                   platform::key_access::read | platform::key_access::set_value |
                                       platform::key_access::wow64_64key);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_value(text::to_utf16(name), type, bytes));
  }
  static std::vector<std::uint8_t> sz(std::string_view text) {
    std::string units = text::to_utf16le_bytes(text);
    units.append(2, '\0');
    return {units.begin(), units.end()};
  }
  void set_sz(std::string_view path, std::string_view name, std::string_view value) {
    set(path, name, platform::reg_type::sz, sz(value));
  }
  void adapter(std::string_view subkey, std::string_view description) {
    set_sz(fmt::format("{}\\{}", kClass, subkey), "DriverDesc", description);
  }
};

TEST_F(SystemInformation, DescribesTheSeededPcExactly) {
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

TEST_F(SystemInformation, ListsRealAdaptersOnceAndLeavesOutGenericRemoteAndVirtualOnes) {
  adapter("0001", "Microsoft Basic Display Adapter");
  adapter("0002", "Microsoft Remote Display Adapter");
  adapter("0003", "Parsec VIRTUAL Display");
  adapter("0004", "NVIDIA GeForce RTX 4090");  // a second identical card
  adapter("0005", "nvidia geforce rtx 4090");  // differs in case: another entry
  adapter("0006", "Intel(R) UHD Graphics 770");
  adapter("Configuration", "AMD Radeon RX 7900 XTX");  // not an adapter's subkey
  adapter("0007", "  Padded Adapter  ");
  const SystemInfo info = read_system_info(p);
  std::vector<std::string> names;
  for (const GpuInfo& g : info.gpus) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"NVIDIA GeForce RTX 4090", "nvidia geforce rtx 4090",
                                             "Intel(R) UHD Graphics 770", "  Padded Adapter  "}));
  EXPECT_EQ(info.gpus[2].driver_version, std::nullopt);
  EXPECT_EQ(info.gpus[2].vendor, "intel");
}

TEST_F(SystemInformation, SkipsAnAdapterKeyThatCannotBeRead) {
  registry.fail_open(platform::RegRoot::local_machine, fmt::format("{}\\0000", kClass), 5);
  EXPECT_TRUE(read_system_info(p).gpus.empty());
}

TEST(GpuVendor, TakesTheFirstRuleWhoseWordTheNameHolds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"NVIDIA GeForce RTX 4090", "nvidia"}, {"Quadro GTX", "nvidia"},
      {"Radeon Pro with rtx", "nvidia"},     {"AMD Radeon RX 7900 XTX", "amd"},
      {"Intel(R) Arc A770", "intel"},        {"Intel(R) Iris(R) Xe Graphics", "intel"},
      {"UHD 630", "intel"},                  {"Arcturus", "other"},
      {"Matrox G200", "other"},              {"", "other"},
  };
  for (const auto& [name, vendor] : cases) EXPECT_EQ(gpu_vendor_from_name(name), vendor) << name;
}

TEST_F(SystemInformation, TrimsTextValuesAndTreatsOtherTypesAsMissing) {
  constexpr std::string_view cpu = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  struct Case {
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {platform::reg_type::sz, sz("  Ryzen 9 7950X  "), "Ryzen 9 7950X"},
      {platform::reg_type::sz, sz("   "), std::nullopt},
      {platform::reg_type::expand_sz, sz("\tCPU\n"), "CPU"},
      {platform::reg_type::multi_sz, {'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0}, "A\nB"},
      {platform::reg_type::dword, {1, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    set(cpu, "ProcessorNameString", c.type, c.bytes);
    EXPECT_EQ(read_hklm_trimmed(p, cpu, "ProcessorNameString"), c.model) << c.type;
  }
}

TEST_F(SystemInformation, WritesTheBuildInOneOfTwoFormsOrNull) {
  constexpr std::string_view version = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  set_sz(version, "DisplayVersion", " ");
  EXPECT_EQ(read_system_info(p).os_build, "build 22631");
  set_sz(version, "CurrentBuild", "");
  set_sz(version, "DisplayVersion", "24H2");
  EXPECT_EQ(read_system_info(p).os_build, std::nullopt);
}

TEST_F(SystemInformation, LeavesOutWhatTheMachineCannotTell) {
  pc.machine.times = {std::nullopt};
  pc.machine.memory = std::nullopt;
  pc.machine.processors = 0;
  const SystemInfo info = read_system_info(p);
  EXPECT_EQ(info.cpu_percent, std::nullopt);
  EXPECT_EQ(pc.machine.slept_ms, 0u) << "no wait when the first reading fails";
  EXPECT_EQ(info.logical_processors, std::nullopt);
  EXPECT_EQ(info.ram_total_bytes, std::nullopt);
  EXPECT_EQ(info.ram_available_bytes, std::nullopt);
  EXPECT_EQ(info.ram_load_percent, std::nullopt);

  pc.machine.times = {platform::SystemTimes{1, 10, 10}, platform::SystemTimes{1, 10, 10}};
  EXPECT_EQ(read_system_info(p).cpu_percent, std::nullopt) << "no time passed";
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
