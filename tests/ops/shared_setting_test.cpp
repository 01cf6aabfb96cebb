// Tweaks of one family write the same settings with different values. Whatever order
// they are applied and restored in, the simulated PC ends with the user's own values
// and an empty backup.

#include <gtest/gtest.h>

#include <sstream>

#include "power_linux.hpp"
#include "registry_linux.hpp"
#include "support/test_platform.hpp"
#include "support/tweak_settings.hpp"
#include "tt/ops/ops.hpp"

namespace tt::ops {
namespace {

namespace lb = platform::linux_backend;

// A fresh seeded PC with its own data folder.
struct Pc {
  lb::StandInRegistry registry{lb::registry_seed()};
  lb::StandInPower power{lb::power_seed()};
  testing::TestPlatform tp{{.registry = &registry, .power = &power}};
  tweaks::BackupStore store{tp.data_dir() / "backup.json"};

  // Every setting the tweaks reach, with its value now.
  std::map<std::string, std::optional<tweaks::Value>> values(const std::vector<std::string>& ids) {
    return testing::tweak_settings(tp.platform, ids);
  }
};

// "+A" applies A, "-A" restores A, "-AB" restores A then B in one call, "-*" restores
// everything backed up (newest first).
void run(Pc& pc, const std::string& sequence, const std::string& a, const std::string& b) {
  const auto id = [&](char c) { return c == 'A' ? a : b; };
  std::istringstream words(sequence);
  for (std::string word; words >> word;) {
    SCOPED_TRACE(word);
    pc.tp.boxes.answer(platform::box::yes);
    if (word[0] == '+') {
      auto report = apply_selected_tweaks(pc.tp.platform, pc.store, {id(word[1])}, false, kWindowRequester);
      ASSERT_TRUE(report) << report.error();
      for (const TweakReport& r : report->results) {
        EXPECT_TRUE(r.outcome == Outcome::applied || r.outcome == Outcome::already_applied) << json::to_compact(*report);
      }
      continue;
    }
    std::vector<std::string> ids;
    for (char c : word.substr(1)) {
      if (c != '*') ids.push_back(id(c));
    }
    auto reports = restore_selected_tweaks(pc.tp.platform, pc.store, ids, kWindowRequester);
    ASSERT_TRUE(reports) << reports.error();
    for (const TweakReport& r : *reports) {
      // A tweak that found every setting already as wanted recorded nothing to restore.
      EXPECT_TRUE(r.outcome == Outcome::restored || r.outcome == Outcome::nothing_to_restore) << json::to_compact(*reports);
    }
  }
}

TEST(SharedSettings, EveryOrderOfApplyingAndRestoringTwoTweaksOfAFamilyEndsWithTheUsersValues) {
  const std::pair<std::string, std::string> families[] = {
      {"input-queue-20", "input-queue-50"},   // one registry value each, different values
      {"input-queue-25", "input-queue-100"},  // 100 is what this PC already has
      {"usbsuspend", "input-usb-power"},      // one power setting, AC and DC
      {"enhance", "input-usb-power"},         // registry values under "*" paths
  };
  // Each tweak applied once and restored once after it, in every interleaving; then
  // both restored in one call, either way round, or all at once.
  const std::string sequences[] = {
      "+A -A +B -B", "+A +B -A -B", "+A +B -B -A", "+B -B +A -A", "+B +A -B -A", "+B +A -A -B",
      "+A +B -AB",   "+A +B -BA",   "+A +B -*",    "+B +A -AB",   "+B +A -BA",   "+B +A -*",
  };
  for (const auto& [a, b] : families) {
    for (const std::string& sequence : sequences) {
      SCOPED_TRACE(a + " / " + b + ": " + sequence);
      Pc pc;
      const auto users = pc.values({a, b});
      ASSERT_FALSE(users.empty());
      run(pc, sequence, a, b);
      EXPECT_EQ(pc.values({a, b}), users);
      auto backup =
          tweaks::load_backup(pc.tp.platform.files, pc.tp.platform.crypto, pc.tp.platform.errors, pc.store.path);
      ASSERT_TRUE(backup) << backup.error();
      EXPECT_TRUE(backup->tweaks.empty());
    }
  }
}

}  // namespace
}  // namespace tt::ops
