#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "tt/tweaks/catalogue.hpp"

namespace tt::tweaks {
namespace {

const std::vector<std::string> kIds = {
    "ultimate", "protect", "apps", "telemetry", "cortana", "lockads", "onedrive", "xbox", "edge", "news",
    "tasks", "superfetch", "anim", "transp", "bgapps", "parking", "throttling", "usbsuspend", "pcie",
    "hibernate", "cstates", "limit", "delete", "schedule", "lock", "view", "image", "rollback", "nagle",
    "netthrottle", "autotune", "rsc", "rss", "qos", "dns", "flush", "roam", "adapterpower", "msi", "suspend",
    "irq", "hubpower", "queue", "enhance", "access", "mmcss", "win32", "responsiveness", "timer", "tsc",
    "tick", "hpet", "services", "priority", "csrss", "dwm", "hags", "mpo", "fso", "shader", "pstate",
    "lowlat", "maxstate", "kernelram", "memcomp", "ecn", "timestamps", "initrto", "intmod", "flowctrl", "eee",
    "lso", "tcpports", "dnsprio", "deliveryopt", "gamemode", "wer", "copilot", "boostmode", "epp",
    "cpu-dutycycle", "cpu-boostpol", "cpu-incpol", "cpu-latency-perf", "cpu-latency-unpark",
    "cpu-schedpolicy", "cpu-short-schedpolicy", "cpu-epp-ecores", "cpu-maxstate-ecores", "diskidle", "sleep",
    "winopt", "nvtelemetry", "gpumsi", "keyrepeat", "menudelay", "inputthread", "mousehover", "coalesce",
    "distribute", "fth", "startupdelay", "toasts", "hungapps", "ndu", "teredo", "heuristics", "ctcp",
    "fastopen", "netbios", "wol", "nicbuffers", "wifipower", "nicpowersave", "dnscachefix", "maxcpu", "ntfs",
    "activity", "consumerapps", "idleservices", "audioduck", "tdrdelay", "mouse1to1", "input-usb-power",
    "input-queue-20", "input-queue-25", "input-queue-50", "input-queue-100"};

const std::set<std::string> kWithoutOps = {
    "ultimate", "protect", "apps", "onedrive", "tasks", "hibernate", "limit", "delete", "schedule", "view",
    "image", "rollback", "autotune", "rsc", "rss", "dns", "flush", "msi", "hubpower", "tsc", "tick", "hpet",
    "shader", "pstate", "lowlat", "memcomp", "ecn", "timestamps", "initrto", "gpumsi", "heuristics", "ctcp",
    "fastopen"};

const std::set<std::string> kAcOnly = {"sleep", "cpu-dutycycle", "cpu-latency-perf", "cpu-latency-unpark",
                                       "cpu-schedpolicy", "cpu-short-schedpolicy", "cpu-epp-ecores",
                                       "cpu-maxstate-ecores", "wifipower", "maxcpu"};

std::size_t star_components(const std::string& path) {
  std::size_t n = 0, start = 0;
  for (;;) {
    const auto end = path.find('\\', start);
    if (path.substr(start, end - start) == "*") ++n;
    if (end == std::string::npos) return n;
    start = end + 1;
  }
}

TEST(BuiltinCatalogue, HoldsEveryIdInOrderWithTheirUnsupportedTexts) {
  const Spec& spec = init_builtin_spec();
  EXPECT_EQ(spec.version, 1u);
  std::vector<std::string> ids;
  for (const auto& t : spec.tweaks) ids.push_back(t.id);
  EXPECT_EQ(ids, kIds);

  const std::map<std::string, std::string> special = {
      {"protect", "Restore points are created automatically before every apply."},
      {"view", "Open System Restore from Settings to see restore points."},
      {"rollback", "Use Restore in Tarnvik Rereva Desktop, or Open System Restore."},
      {"lowlat", "Set this in NVIDIA Control Panel > Manage 3D settings."}};
  for (const auto& t : spec.tweaks) {
    SCOPED_TRACE(t.id);
    EXPECT_EQ(t.ops.empty(), kWithoutOps.contains(t.id));
    EXPECT_EQ(t.unsupported.has_value(), kWithoutOps.contains(t.id));
    if (t.unsupported) {
      const auto it = special.find(t.id);
      EXPECT_EQ(*t.unsupported, it != special.end() ? it->second : "Not available in Tarnvik Rereva Desktop yet.");
    }
    EXPECT_FALSE(t.requires_.has_value());
    EXPECT_FALSE(t.diagnostic.has_value());
    EXPECT_LE(t.ops.size(), 13u);
  }
}

TEST(BuiltinCatalogue, OperationCountsAreExact) {
  std::map<std::string, std::size_t> n;
  for (const auto& t : init_builtin_spec().tweaks) {
    n["reboot"] += t.reboot;
    n["withOps"] += !t.ops.empty();
    for (const auto& op : t.ops) {
      if (const auto* reg = std::get_if<RegOp>(&op)) {
        ++n["reg"];
        ++n[reg->hive == Hive::hklm ? "HKLM" : "HKCU"];
        ++n[std::string(value_type_name(reg->value))];
        const auto stars = star_components(reg->path);
        n["star"] += stars > 0;
        n["twoStars"] += stars == 2;
        n["ifValueExists"] += reg->if_value_exists;
        n["ifKeyHas"] += reg->if_key_has.has_value();
      } else if (const auto* power = std::get_if<PowerOp>(&op)) {
        ++n["power"];
        if (power->ac_only) {
          ++n["acOnly"];
          EXPECT_TRUE(kAcOnly.contains(t.id)) << t.id;
        }
      } else {
        ++n["script"];
      }
    }
  }
  const std::map<std::string, std::size_t> expected = {
      {"reboot", 40}, {"withOps", 95}, {"reg", 157}, {"HKLM", 107}, {"HKCU", 50}, {"dword", 117}, {"sz", 40},
      {"star", 29}, {"twoStars", 4}, {"ifValueExists", 22}, {"ifKeyHas", 1}, {"power", 22}, {"acOnly", 10}};
  EXPECT_EQ(n, expected);
}

TEST(BuiltinCatalogue, TellingRowsStandAsWritten) {
  const auto& tweaks = init_builtin_spec().tweaks;
  const std::string net_class = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\*";

  const Tweak* adapter = find_tweak(tweaks, "adapterpower");
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->label, "Disable network adapter power saving");
  EXPECT_TRUE(adapter->reboot);
  ASSERT_EQ(adapter->ops.size(), 1u);
  const auto& pnp = std::get<RegOp>(adapter->ops[0]);
  EXPECT_EQ(pnp.path, net_class);
  EXPECT_EQ(pnp.name, "PnPCapabilities");
  EXPECT_EQ(pnp.value, Value(24u));
  EXPECT_EQ(pnp.if_key_has, "NetCfgInstanceId");

  const Tweak* usb = find_tweak(tweaks, "input-usb-power");
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->label, "USB selective suspend and USB device power saving off");
  ASSERT_EQ(usb->ops.size(), 3u);
  const auto& suspend = std::get<PowerOp>(usb->ops[0]);
  EXPECT_EQ(suspend.subgroup, "2a737441-1930-4402-8d77-b2bebba308a3");
  EXPECT_EQ(suspend.setting, "48e6b7a6-50f5-4782-a5d4-53bb8f07e226");
  EXPECT_FALSE(suspend.ac_only);
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    const auto& reg = std::get<RegOp>(usb->ops[i]);
    EXPECT_EQ(reg.path, "SYSTEM\\CurrentControlSet\\Enum\\USB\\*\\*\\Device Parameters");
    EXPECT_EQ(reg.value, Value(0u));
  }
  EXPECT_EQ(std::get<RegOp>(usb->ops[1]).name, "EnhancedPowerManagementEnabled");
  EXPECT_EQ(std::get<RegOp>(usb->ops[2]).name, "SelectiveSuspendEnabled");

  const auto& sleep = std::get<PowerOp>(find_tweak(tweaks, "sleep")->ops.at(0));
  EXPECT_EQ(sleep.subgroup, "238c9fa8-0aad-41ed-83f4-97be242c8f20");
  EXPECT_EQ(sleep.setting, "29f6c1db-86da-48c5-9fdb-f2b67b1f44da");
  EXPECT_TRUE(sleep.ac_only);

  const Tweak* telemetry = find_tweak(tweaks, "telemetry");
  ASSERT_NE(telemetry, nullptr);
  EXPECT_EQ(telemetry->label, "Disable telemetry and DiagTrack");
  const std::vector<std::tuple<std::string, std::string, std::uint32_t>> rows = {
      {"SYSTEM\\CurrentControlSet\\Services\\DiagTrack", "Start", 4},
      {"SYSTEM\\CurrentControlSet\\Services\\dmwappushservice", "Start", 4},
      {"SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection", "AllowTelemetry", 0},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\DataCollection", "AllowTelemetry", 0},
      {"SOFTWARE\\Policies\\Microsoft\\Windows\\AdvertisingInfo", "DisabledByGroupPolicy", 1}};
  ASSERT_EQ(telemetry->ops.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::get<0>(rows[i]));
    const auto& reg = std::get<RegOp>(telemetry->ops[i]);
    EXPECT_EQ(reg.hive, Hive::hklm);
    EXPECT_EQ(std::tie(reg.path, reg.name), std::tie(std::get<0>(rows[i]), std::get<1>(rows[i])));
    EXPECT_EQ(reg.value, Value(std::get<2>(rows[i])));
    EXPECT_FALSE(reg.if_value_exists || reg.if_key_has);
  }

  const auto& winopt = std::get<RegOp>(find_tweak(tweaks, "winopt")->ops.at(0));
  EXPECT_EQ(winopt.hive, Hive::hkcu);
  EXPECT_EQ(winopt.path, "Software\\Microsoft\\DirectX\\UserGpuPreferences");
  EXPECT_EQ(winopt.value, Value(std::string("SwapEffectUpgradeEnable=1;")));

  // The "roam" row and the adapter properties: sz values, only where they exist.
  const std::map<std::string, std::string> adapter_props = {
      {"RoamAggressiveness", "4"}, {"RoamingAggressiveness", "4"}, {"*InterruptModeration", "0"},
      {"*FlowControl", "0"}, {"*EEE", "0"}, {"*WakeOnMagicPacket", "0"}, {"*PMARPOffload", "0"},
      {"*ReceiveBuffers", "2048"}};
  std::set<std::string> seen;
  for (const auto& t : tweaks) {
    for (const auto& op : t.ops) {
      const auto* reg = std::get_if<RegOp>(&op);
      if (reg == nullptr || !adapter_props.contains(reg->name)) continue;
      seen.insert(reg->name);
      EXPECT_EQ(reg->path, net_class) << reg->name;
      EXPECT_TRUE(reg->if_value_exists) << reg->name;
      EXPECT_EQ(reg->value, Value(adapter_props.at(reg->name))) << reg->name;
    }
  }
  EXPECT_EQ(seen.size(), adapter_props.size());
  for (const auto* roam : {"RoamAggressiveness", "RoamingAggressiveness"}) {
    const auto& ops = find_tweak(tweaks, "roam")->ops;
    EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [&](const Op& op) {
      return std::get_if<RegOp>(&op) && std::get<RegOp>(op).name == roam;
    })) << roam;
  }

  const Tweak* ultimate = find_tweak(tweaks, "ultimate");
  EXPECT_EQ(ultimate->label, "Ultimate Performance power plan");
  EXPECT_FALSE(ultimate->reboot);
}

TEST(BuiltinCatalogue, IsParsedOnceForConcurrentFirstUsers) {
  std::vector<const Spec*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &init_builtin_spec(); });
  for (auto& t : threads) t.join();
  for (const Spec* s : seen) EXPECT_EQ(s, &init_builtin_spec());
}

TEST(FindTweak, MatchesIdsExactlyAndReturnsTheFirst) {
  const auto& tweaks = init_builtin_spec().tweaks;
  EXPECT_EQ(find_tweak(tweaks, "Telemetry"), nullptr);
  EXPECT_EQ(find_tweak(tweaks, "telemetry "), nullptr);
  EXPECT_EQ(find_tweak(tweaks, "telemetry")->id, "telemetry");

  const std::vector<Tweak> twins = {Tweak{"a", "first", false, {}, {}, {}, {}},
                                    Tweak{"a", "second", false, {}, {}, {}, {}}};
  EXPECT_EQ(find_tweak(twins, "a")->label, "first");
}

TEST(ParseCatalogue, FaultsNameThemselvesWithLineAndColumn) {
  EXPECT_EQ(parse_catalogue("{\"version\":1,\n\"tweaks\":[{\"id\":\"a\",\"label\":\"A\",\"ops\":[]}]}").error(),
            "Invalid tweak spec: missing field `reboot` at line 2 column 41");
  EXPECT_EQ(parse_catalogue(R"({"version":1,"tweaks":[]} [])").error(),
            "Invalid tweak spec: unexpected '['; expected end of input at line 1 column 27");
  EXPECT_TRUE(parse_catalogue(R"({"tweaks":[],"version":1,"note":"any"})").has_value());
}

}  // namespace
}  // namespace tt::tweaks
