// What sharing the Linux stand-in's state files costs the tools that read many values:
// every registry and power call reads its state file again (and builds it again only
// when another copy changed it). Each benchmark runs on a store kept in memory, as a
// copy sees it once it has read the file, and on one kept in a state file.

#include <benchmark/benchmark.h>

#include "files_linux.hpp"
#include "power_linux.hpp"
#include "registry_linux.hpp"
#include "support/test_platform.hpp"
#include "tt/ops/ops.hpp"
#include "tt/tools/startup_apps.hpp"
#include "tt/tweaks/registry.hpp"

namespace {

namespace lb = tt::platform::linux_backend;

// The seeded PC, in memory (range 0) or in a state file that one change has written
// (range 1).
struct SeededPc {
  explicit SeededPc(bool in_file)
      : registry(in_file ? lb::StandInRegistry(lb::registry_seed(), {files, tp_dir() / "registry.json"})
                         : lb::StandInRegistry(lb::registry_seed())),
        power(in_file ? lb::StandInPower(lb::power_seed(), {files, tp_dir() / "power.json"})
                      : lb::StandInPower(lb::power_seed())),
        tp({.registry = &registry, .power = &power}) {
    (void)tt::tweaks::write_reg_value(tp.platform, tt::tweaks::Hive::hkcu, "Software\\Bench", "v",
                                      tt::tweaks::Value(1u));
  }
  std::filesystem::path tp_dir() const { return dir.path() / "state"; }

  tt::testing::TempDir dir;
  lb::PosixFileSystem files;
  lb::StandInRegistry registry;
  lb::StandInPower power;
  tt::testing::TestPlatform tp;
};

void StatusOfEveryTweak(benchmark::State& state) {
  SeededPc pc(state.range(0) != 0);
  tt::tweaks::BackupStore store(pc.tp.data_dir() / "backup.json");
  std::vector<std::string> ids;
  for (const auto& tweak : tt::tweaks::init_builtin_spec().tweaks) ids.push_back(tweak.id);
  for (auto _ : state) {
    auto statuses = tt::ops::tweak_statuses(pc.tp.platform, store, ids);
    benchmark::DoNotOptimize(statuses);
  }
}
BENCHMARK(StatusOfEveryTweak)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ListStartupApps(benchmark::State& state) {
  SeededPc pc(state.range(0) != 0);
  for (auto _ : state) {
    auto apps = tt::tools::list_startup_apps(pc.tp.platform);
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(ListStartupApps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ReadOneValue(benchmark::State& state) {
  SeededPc pc(state.range(0) != 0);
  for (auto _ : state) {
    auto value = tt::tweaks::read_reg_value(pc.tp.platform, tt::tweaks::Hive::hkcu, "Software\\Bench", "v");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(ReadOneValue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void WriteOneValue(benchmark::State& state) {
  SeededPc pc(state.range(0) != 0);
  std::uint32_t n = 0;
  for (auto _ : state) {
    auto written = tt::tweaks::write_reg_value(pc.tp.platform, tt::tweaks::Hive::hkcu, "Software\\Bench", "v",
                                               tt::tweaks::Value(++n));
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(WriteOneValue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
