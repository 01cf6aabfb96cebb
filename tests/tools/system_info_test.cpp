// System information from the registry of the system the tests run on (the simulated
// PC's on Linux, the real one on Windows, each changed key put back after the test),
// with the machine's readings from a fake.

#include "tt/tools/system_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/scratch_registry.hpp"
#include "support/test_platform.hpp"

namespace tt::tools {
namespace {

constexpr std::string_view kClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kProcessor = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr std::string_view kVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::vector<std::uint8_t> sz(std::string_view text) {
  std::string units = text::to_utf16le_bytes(text);
  units.append(2, '\0');
  return {units.begin(), units.end()};
}

std::vector<std::string> names(const SystemInfo& info) {
  std::vector<std::string> out;
  for (const GpuInfo& g : info.gpus) out.push_back(g.name);
  return out;
}

class SystemInformation : public ::testing::Test {
 protected:
  SystemInformation() {
    pc.machine.times = {platform::SystemTimes{100, 300, 100}, platform::SystemTimes{130, 400, 140}};
  }  void SetUp() override {
    if (auto why = testing::ScratchRegistry::refusal()) GTEST_SKIP() << *why;
  }

  void set(std::string_view path, std::string_view name, std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    if (kept.insert(std::string(path)).second) scratch.keep(platform::RegRoot::local_machine, path);
    auto key = registry.create_key(platform::RegRoot::local_machine, text::to_utf16(path),
                                   platform::key_access::read | platform::key_access::set_value |
                                       platform::key_access::wow64_64key);
    ASSERT_TRUE(key) << path;
    ASSERT_TRUE((*key)->set_value(text::to_utf16(name), type, bytes)) << path << " " << name;
  }
  void set_sz(std::string_view path, std::string_view name, std::string_view value) {
    set(path, name, platform::reg_type::sz, sz(value));
  }
  void adapter(std::string_view subkey, std::string_view description) {
    set_sz(fmt::format("{}\\{}", kClass, subkey), "DriverDesc", description);
  }

  testing::ScratchRegistry scratch;
  platform::Registry& registry = scratch.registry();
  std::set<std::string> kept;
  testing::TestPlatform pc{{.registry = &registry}};
  const platform::Platform& p = pc.get();
};

TEST_F(SystemInformation, ListsRealAdaptersOnceAndLeavesOutGenericRemoteAndVirtualOnes) {
  // Whatever adapters the PC has come first; the test's own are numbered after them.
  const std::vector<std::string> before = names(read_system_info(p));
  adapter("0901", "AMD Radeon RX 7900 XTX");
  adapter("0902", "Microsoft Basic Display Adapter");
  adapter("0903", "Microsoft Remote Display Adapter");
  adapter("0904", "Parsec VIRTUAL Display");
  adapter("0905", "AMD Radeon RX 7900 XTX");  // a second identical card
  adapter("0906", "amd radeon rx 7900 xtx");  // differs in case: another entry
  adapter("0907", "Intel(R) UHD Graphics 770");
  adapter("Configuration", "Matrox G200");  // not an adapter's subkey
  adapter("0908", "  Padded Adapter  ");
  set_sz(fmt::format("{}\\0901", kClass), "DriverVersion", "31.0.24002.92");

  const SystemInfo info = read_system_info(p);
  std::vector<std::string> want = before;
  for (const char* name : {"AMD Radeon RX 7900 XTX", "amd radeon rx 7900 xtx", "Intel(R) UHD Graphics 770",
                           "  Padded Adapter  "}) {
    ASSERT_EQ(std::count(before.begin(), before.end(), name), 0) << "the PC has an adapter named " << name;
    want.push_back(name);
  }
  EXPECT_EQ(names(info), want);
  const GpuInfo& amd = info.gpus.at(before.size());
  EXPECT_EQ(amd.driver_version, "31.0.24002.92");
  EXPECT_EQ(amd.vendor, "amd");
  const GpuInfo& intel = info.gpus.at(before.size() + 2);
  EXPECT_EQ(intel.driver_version, std::nullopt);
  EXPECT_EQ(intel.vendor, "intel");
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
    set(kProcessor, "ProcessorNameString", c.type, c.bytes);
    EXPECT_EQ(read_hklm_trimmed(p, kProcessor, "ProcessorNameString"), c.model) << c.type;
  }
  EXPECT_EQ(read_system_info(p).cpu_model, std::nullopt);
}

TEST_F(SystemInformation, WritesTheBuildInOneOfTwoFormsOrNull) {
  set_sz(kVersion, "CurrentBuild", "22631");
  set_sz(kVersion, "DisplayVersion", "23H2");
  EXPECT_EQ(read_system_info(p).os_build, "23H2 (build 22631)");
  set_sz(kVersion, "DisplayVersion", " ");
  EXPECT_EQ(read_system_info(p).os_build, "build 22631");
  set_sz(kVersion, "CurrentBuild", "");
  set_sz(kVersion, "DisplayVersion", "24H2");
  EXPECT_EQ(read_system_info(p).os_build, std::nullopt);
}

TEST_F(SystemInformation, TakesTheMachinesReadings) {
  pc.machine.memory = platform::MemoryStatus{34'359'738'368, 20'000'000'000, 41};
  pc.machine.processors = 24;
  pc.machine.tick = 123'456'789;
  const SystemInfo info = read_system_info(p);
  EXPECT_EQ(info.logical_processors, 24u);
  EXPECT_EQ(info.cpu_percent, 78.57142857142857);
  EXPECT_EQ(info.ram_total_bytes, 34'359'738'368u);
  EXPECT_EQ(info.ram_available_bytes, 20'000'000'000u);
  EXPECT_EQ(info.ram_load_percent, 41u);
  EXPECT_EQ(info.uptime_seconds, 123'456u);
  EXPECT_EQ(pc.machine.slept_ms, 400u);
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

}  // namespace
}  // namespace tt::tools
