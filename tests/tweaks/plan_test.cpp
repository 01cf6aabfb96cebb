// Planning the catalogue's tweaks against the simulated gaming PC.

#include <gtest/gtest.h>

#include <map>

#include "support/seeded_pc.hpp"
#include "tt/tweaks/plan.hpp"
#include "tt/tweaks/registry.hpp"

namespace tt::tweaks {
namespace {

using platform::RegRoot;

constexpr std::string_view kNetClass =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kUsb = "SYSTEM\\CurrentControlSet\\Enum\\USB";

class Planning : public testing::SeededPc {
 protected:
  const Tweak& tweak(std::string_view id) {
    const Tweak* t = find_tweak(init_builtin_spec().tweaks, id);
    EXPECT_NE(t, nullptr) << id;
    return *t;
  }
  std::vector<PlanStep> plan(std::string_view id) {
    auto steps = plan_steps(p, tweak(id).ops);
    EXPECT_TRUE(steps) << id << ": " << steps.error();
    return steps ? *steps : std::vector<PlanStep>{};
  }
  static std::vector<std::string> reg_paths(const std::vector<PlanStep>& steps) {
    std::vector<std::string> paths;
    for (const PlanStep& s : steps) {
      if (const auto* reg = std::get_if<RegTarget>(&s.target)) paths.push_back(reg->path);
    }
    return paths;
  }
};

TEST_F(Planning, EveryCatalogueTweakPlansItsStepsOnThisPc) {
  // How many settings each tweak with operations changes on the simulated PC.
  const std::map<std::string, std::size_t> expected{
      {"telemetry", 5}, {"cortana", 6}, {"lockads", 3}, {"xbox", 6}, {"edge", 2}, {"news", 4},
      {"superfetch", 2}, {"anim", 2}, {"transp", 1}, {"bgapps", 3}, {"parking", 4}, {"throttling", 1},
      {"usbsuspend", 2}, {"pcie", 2}, {"cstates", 2}, {"lock", 1}, {"nagle", 8}, {"netthrottle", 1},
      {"qos", 1}, {"roam", 1}, {"adapterpower", 13}, {"suspend", 1}, {"irq", 1}, {"queue", 1},
      {"enhance", 12}, {"access", 3}, {"mmcss", 1}, {"win32", 1}, {"responsiveness", 1}, {"timer", 1},
      {"services", 5}, {"priority", 4}, {"csrss", 1}, {"dwm", 1}, {"hags", 1}, {"mpo", 1}, {"fso", 4},
      {"maxstate", 2}, {"kernelram", 1}, {"intmod", 2}, {"flowctrl", 2}, {"eee", 4}, {"lso", 2},
      {"tcpports", 2}, {"dnsprio", 4}, {"deliveryopt", 1}, {"gamemode", 2}, {"wer", 3}, {"copilot", 3},
      {"boostmode", 2}, {"epp", 2}, {"cpu-dutycycle", 1}, {"cpu-boostpol", 2}, {"cpu-incpol", 2},
      {"cpu-latency-perf", 1}, {"cpu-latency-unpark", 1}, {"cpu-schedpolicy", 1}, {"cpu-short-schedpolicy", 1},
      {"cpu-epp-ecores", 0}, {"cpu-maxstate-ecores", 0}, {"diskidle", 2}, {"sleep", 1}, {"winopt", 1},
      {"nvtelemetry", 2}, {"keyrepeat", 2}, {"menudelay", 1}, {"inputthread", 1}, {"mousehover", 1},
      {"coalesce", 1}, {"distribute", 1}, {"fth", 1}, {"startupdelay", 1}, {"toasts", 2}, {"hungapps", 4},
      {"ndu", 1}, {"teredo", 1}, {"netbios", 3}, {"wol", 6}, {"nicbuffers", 4}, {"wifipower", 1},
      {"nicpowersave", 5}, {"dnscachefix", 2}, {"maxcpu", 1}, {"ntfs", 2}, {"activity", 3},
      {"consumerapps", 6}, {"idleservices", 1}, {"audioduck", 1}, {"tdrdelay", 2}, {"mouse1to1", 3},
      {"input-usb-power", 14}, {"input-queue-20", 2}, {"input-queue-25", 2}, {"input-queue-50", 2},
      {"input-queue-100", 2},
  };
  std::map<std::string, std::size_t> planned;
  for (const Tweak& t : init_builtin_spec().tweaks) {
    auto steps = plan_steps(p, t.ops);
    ASSERT_TRUE(steps) << t.id << ": " << steps.error();
    if (t.ops.empty()) {
      EXPECT_TRUE(steps->empty()) << t.id;
    } else {
      planned[t.id] = steps->size();
    }
  }
  EXPECT_EQ(planned, expected);
}

TEST_F(Planning, AdapterPowerGoesToEveryAdapterKeyWithAnInstanceId) {
  std::vector<std::string> want;
  for (int i = 0; i <= 12; ++i) want.push_back(fmt::format("{}\\{:04}", kNetClass, i));
  // 0013 is a removed adapter's key without NetCfgInstanceId; Properties cannot be opened.
  EXPECT_EQ(reg_paths(plan("adapterpower")), want);
}

TEST_F(Planning, UsbDevicePathsComeDeviceByDeviceThenInstanceByInstance) {
  const std::vector<std::string> devices{
      "ROOT_HUB30\\4&1c2a3b4d&0&0",       "VID_046D&PID_C539\\5&2f3e4d5c&0&3",
      "VID_046D&PID_C539&MI_00\\6&1a2b3c4d&0&0000", "VID_046D&PID_C539&MI_01\\6&1a2b3c4d&0&0001",
      "VID_1532&PID_0099\\7&9e8d7c6b&0&2", "VID_8087&PID_0033\\5&3a4b5c6d&0&14"};
  std::vector<std::string> want;
  for (const std::string& d : devices) want.push_back(fmt::format("{}\\{}\\Device Parameters", kUsb, d));
  const auto steps = plan("input-usb-power");
  ASSERT_EQ(steps.size(), 14u);
  EXPECT_EQ(steps[0], (PlanStep{PowerTarget{"2a737441-1930-4402-8d77-b2bebba308a3",
                                            "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", true},
                                Value(std::uint32_t{0})}));
  EXPECT_EQ(std::get<PowerTarget>(steps[1].target).ac, false);
  auto paths = reg_paths(steps);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 6), want);
  EXPECT_EQ(std::vector<std::string>(paths.begin() + 6, paths.end()), want);
  EXPECT_EQ(std::get<RegTarget>(steps[8].target).name, "SelectiveSuspendEnabled");
}

TEST_F(Planning, ValueConditionsLookOnlyAtTheirOwnNameLiterally) {
  const auto steps = plan("eee");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0], (PlanStep{RegTarget{Hive::hklm, fmt::format("{}\\0009", kNetClass), "*EEE"}, Value("0")}));
  EXPECT_EQ(reg_paths(steps), (std::vector<std::string>{fmt::format("{}\\0009", kNetClass),
                                                        fmt::format("{}\\0013", kNetClass),
                                                        fmt::format("{}\\0013", kNetClass),
                                                        fmt::format("{}\\0013", kNetClass)}));
  EXPECT_TRUE(plan("roam").size() == 1 && reg_paths(plan("roam"))[0].ends_with("\\0010"));
}

TEST_F(Planning, AValueThatCannotBeReadFailsThePlanAndDropsItsSteps) {
  registry.fail_value(RegRoot::local_machine, fmt::format("{}\\0013", kNetClass), "*EEE", 5);
  EXPECT_EQ(plan_steps(p, tweak("eee").ops), fail("Reading *EEE: Access is denied. (os error 5)"));
  registry.fail_value(RegRoot::local_machine, fmt::format("{}\\0005", kNetClass), "NetCfgInstanceId", 5);
  EXPECT_EQ(plan_steps(p, tweak("adapterpower").ops), fail("Reading NetCfgInstanceId: Access is denied. (os error 5)"));
}

TEST_F(Planning, KeysThatCannotBeOpenedDropOutOfTheExpansion) {
  registry.fail_open(RegRoot::local_machine, fmt::format("{}\\VID_046D&PID_C539", kUsb), 5);
  registry.fail_open(RegRoot::local_machine, fmt::format("{}\\VID_1532&PID_0099\\7&9e8d7c6b&0&2\\Device Parameters", kUsb), 5);
  EXPECT_EQ(plan("enhance").size(), 8u);  // 6 devices less the two that refuse, for two values
}

TEST_F(Planning, AMissingKeyIsPlannedAnywayAndWritingCreatesIt) {
  const auto steps = plan("csrss");
  const RegTarget target{Hive::hklm,
                         "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\csrss.exe\\PerfOptions",
                         "IoPriority"};
  ASSERT_EQ(steps, (std::vector<PlanStep>{{target, Value(std::uint32_t{3})}}));
  EXPECT_FALSE(reg_key_exists(p, Hive::hklm, target.path));
  EXPECT_EQ(read_target_state(p, tweak("csrss").ops, target), Result<std::optional<Value>>());
  ASSERT_TRUE(write_target(p, tweak("csrss").ops, target, steps[0].wanted));
  EXPECT_EQ(read_target_state(p, tweak("csrss").ops, target), Result<std::optional<Value>>(Value(std::uint32_t{3})));
}

TEST_F(Planning, PowerSettingsPlanTheIndexesThePcHas) {
  EXPECT_TRUE(plan("cpu-epp-ecores").empty()) << "this PC lacks the setting";
  const auto sleep = plan("sleep");
  ASSERT_EQ(sleep.size(), 1u) << "AC only";
  const PowerTarget target{"238c9fa8-0aad-41ed-83f4-97be242c8f20", "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", true};
  EXPECT_EQ(sleep[0], (PlanStep{target, Value(std::uint32_t{0})}));
  EXPECT_EQ(read_target_state(p, {}, target), Result<std::optional<Value>>(Value(std::uint32_t{1800})));
  ASSERT_TRUE(write_target(p, {}, target, Value(std::uint32_t{0})));
  EXPECT_EQ(read_target_state(p, {}, target), Result<std::optional<Value>>(Value(std::uint32_t{0})));
  EXPECT_EQ(write_target(p, {}, target, Value("0")), fail("Power settings only take numeric values"));
  EXPECT_EQ(read_target_state(p, {}, target), Result<std::optional<Value>>(Value(std::uint32_t{0})));

  power.fail(platform::linux_backend::StandInPower::Call::read_value_index, 5);
  EXPECT_EQ(plan_steps(p, tweak("input-usb-power").ops), fail("Reading power setting failed (Windows error 5)"));
}

TEST_F(Planning, ATweakNothingOnThisPcUsesPlansNoSteps) {
  EXPECT_TRUE(plan("cpu-maxstate-ecores").empty());
  auto no_wifi = plan_steps(p, std::vector<Op>{RegOp{Hive::hklm, std::string(kNetClass) + "\\*", "RoamingAggressiveness",
                                                     Value("4"), true, std::nullopt}});
  EXPECT_EQ(no_wifi, Result<std::vector<PlanStep>>(std::vector<PlanStep>{}));
}

}  // namespace
}  // namespace tt::tweaks
