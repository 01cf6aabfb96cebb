#include <gtest/gtest.h>

#include <fmt/format.h>

#include "registry_linux.hpp"
#include "support/test_platform.hpp"
#include "tt/json/record.hpp"
#include "tt/tweaks/requires.hpp"

namespace tt::tweaks {
namespace {

// A PC with these facts: the build text (none: no value), the display adapters'
// device ids, and the processor vendor text (none: no value).
struct Facts {
  std::optional<std::string> build;
  std::vector<std::string> adapters;
  std::optional<std::string> cpu;
};

// A text as a JSON string.
std::string json_text(std::string_view text) { return json::dump_compact(json::Out(text)); }

std::string seed_of(const Facts& f) {
  std::string keys = R"({"hive": "HKLM", "path": "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "values": [)";
  if (f.build) keys += fmt::format(R"({{"name": "CurrentBuildNumber", "sz": {}}})", json_text(*f.build));
  keys += "]}";
  for (std::size_t i = 0; i < f.adapters.size(); ++i) {
    keys += fmt::format(
        R"(, {{"hive": "HKLM", "path": "SYSTEM\\CurrentControlSet\\Control\\Class\\{{4d36e968-e325-11ce-bfc1-08002be10318}}\\{:04}", "values": [{{"name": "MatchingDeviceId", "sz": {}}}]}})",
        i, json_text(f.adapters[i]));
  }
  keys += R"(, {"hive": "HKLM", "path": "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\Properties", "openError": 5})";
  if (f.cpu) {
    keys += fmt::format(
        R"(, {{"hive": "HKLM", "path": "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "values": [{{"name": "VendorIdentifier", "sz": {}}}]}})",
        json_text(*f.cpu));
  }
  return fmt::format(R"({{"keys": [{}]}})", keys);
}

std::optional<std::string> check(const Facts& facts, const Requires& req) {
  platform::linux_backend::StandInRegistry registry(seed_of(facts));
  testing::TestPlatform pc({&registry, nullptr, nullptr, nullptr});
  Tweak tweak;
  tweak.requires_ = req;
  return check_requires(pc.get(), tweak);
}

const std::string kNvidia = "PCI\\VEN_10DE&DEV_2684";
const std::string kAmd = "PCI\\VEN_1002&DEV_744C";
const std::string kIntel = "pci\\ven_8086&dev_a780";

TEST(CheckRequires, RulesInOrderOverTheFactsOfThePc) {
  const Facts win10{"19045", {kNvidia}, "GenuineIntel"};
  const Facts win11{"22631", {kNvidia}, "GenuineIntel"};
  struct Case {
    const char* what;
    Facts facts;
    Requires req;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"nothing to check", win10, {}, std::nullopt},
      {"too old", win10, {22000, {}, {}, {}}, "Needs Windows build 22000 or newer (this PC is on 19045)."},
      {"the minimum itself", win10, {19045, {}, {}, {}}, std::nullopt},
      {"too new", win11, {{}, 19045, {}, {}}, "Only for Windows builds up to 19045 (this PC is on 22631)."},
      {"the maximum itself", win11, {{}, 22631, {}, {}}, std::nullopt},
      {"a trailing blank", {"19045 ", {}, {}}, {22000, {}, {}, {}},
       "Needs Windows build 22000 or newer (this PC is on 19045)."},
      {"a leading plus", {"+19045", {}, {}}, {22000, {}, {}, {}},
       "Needs Windows build 22000 or newer (this PC is on 19045)."},
      {"a dotted build is unknown", {"19045.1", {}, {}}, {22000, 10000, {}, {}}, std::nullopt},
      {"an overflowing build is unknown", {"4294967296", {}, {}}, {22000, {}, {}, {}}, std::nullopt},
      {"no build value", {std::nullopt, {}, {}}, {22000, {}, {}, {}}, std::nullopt},
      {"an upper-case AMD id", {"22631", {kAmd}, {}}, {{}, {}, {"nvidia"}, {}}, "Only for NVIDIA graphics."},
      {"several words", {"22631", {kIntel}, {}}, {{}, {}, {"nvidia", "amd"}, {}}, "Only for NVIDIA/AMD graphics."},
      {"one of two adapters", {"22631", {kAmd, kIntel}, {}}, {{}, {}, {"intel"}, {}}, std::nullopt},
      {"no adapter read", {"22631", {}, {}}, {{}, {}, {"intel"}, {}}, std::nullopt},
      {"an unknown adapter", {"22631", {"ROOT\\BasicDisplay"}, {}}, {{}, {}, {"intel"}, {}}, std::nullopt},
      {"words compare exactly", win11, {{}, {}, {"Nvidia"}, {}}, "Only for NVIDIA graphics."},
      {"another processor", win11, {{}, {}, {}, {"amd"}}, "Only for AMD processors."},
      {"the same processor", win11, {{}, {}, {}, {"intel", "amd"}}, std::nullopt},
      {"AMD processor", {"22631", {}, " AuthenticAMD "}, {{}, {}, {}, {"intel"}}, "Only for INTEL processors."},
      {"an unknown processor", {"22631", {}, "HygonGenuine"}, {{}, {}, {}, {"intel"}}, std::nullopt},
      {"the build rule first", {"19045", {kAmd}, {}}, {22000, {}, {"nvidia"}, {}},
       "Needs Windows build 22000 or newer (this PC is on 19045)."},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.facts, c.req), c.reason) << c.what;
}

TEST(CheckRequires, ReadsNothingForATweakWithoutRequirements) {
  platform::linux_backend::StandInRegistry registry(platform::linux_backend::registry_seed());
  testing::TestPlatform pc({&registry, nullptr, nullptr, nullptr});
  Tweak tweak;
  EXPECT_EQ(check_requires(pc.get(), tweak), std::nullopt);
  EXPECT_EQ(registry.keys_opened(), 0u);
  tweak.requires_ = Requires{};
  EXPECT_EQ(check_requires(pc.get(), tweak), std::nullopt);
  EXPECT_GT(registry.keys_opened(), 0u) << "an empty requirement still reads the facts";
}

}  // namespace
}  // namespace tt::tweaks
