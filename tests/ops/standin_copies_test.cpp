// Copies of the program running at once on one simulated PC, each a process of its own,
// as a user who opens the program twice runs them: the stand-in's registry and power
// schemes are one store that every copy sees, so no copy undoes another's change or
// loses it, and what one copy restored stays restored.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "files_linux.hpp"
#include "power_linux.hpp"
#include "registry_linux.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "support/test_platform.hpp"
#include "support/tweak_settings.hpp"
#include "tt/tweaks/backup.hpp"
#include "tt/tweaks/registry.hpp"

namespace tt::ops {
namespace {

using namespace std::chrono_literals;
namespace lb = platform::linux_backend;

// One running copy of the program (support/standin_copy.cpp) on the state folder.
class Copy {
 public:
  explicit Copy(const std::filesystem::path& state)
      : child_("/usr/bin/env",
               {"-i", "PATH=/usr/bin:/bin", "HOME=" + state.parent_path().string(),
                "TARNVIK_STATE_DIR=" + state.string(), testing::test_program_path("tt_standin_copy").string()},
               {.pipe_stdin = true}) {}

  // Hands the copy one line, without waiting for its answer.
  void tell(std::string_view line) { EXPECT_TRUE(child_.send_line(line)) << line; }
  // The copy's answer to the line it was told last.
  std::string answer() { return child_.wait_for_line_starting("done", 120s).value_or("no answer"); }
  std::string ask(std::string_view line) {
    tell(line);
    return answer();
  }

 private:
  testing::ChildProcess child_;
};

class StandInCopies : public ::testing::Test {
 protected:
  // The simulated PC as the state folder holds it now, or as the seed describes it.
  struct Pc {
    explicit Pc(const std::filesystem::path* state)
        : registry(state ? lb::StandInRegistry(lb::registry_seed(), {files, *state / "registry.json"})
                         : lb::StandInRegistry(lb::registry_seed())),
          power(state ? lb::StandInPower(lb::power_seed(), {files, *state / "power.json"})
                      : lb::StandInPower(lb::power_seed())) {}
    lb::PosixFileSystem files;
    lb::StandInRegistry registry;
    lb::StandInPower power;
    testing::TestPlatform tp{{.registry = &registry, .power = &power}};
  };

  std::map<std::string, std::optional<tweaks::Value>> settings_now(const std::vector<std::string>& ids) {
    Pc pc(&state);
    return testing::tweak_settings(pc.tp.platform, ids);
  }
  static std::map<std::string, std::optional<tweaks::Value>> seeded(const std::vector<std::string>& ids) {
    Pc pc(nullptr);
    return testing::tweak_settings(pc.tp.platform, ids);
  }
  // The tweaks whose originals the data folder keeps.
  std::vector<std::string> backed_up() {
    Pc pc(&state);
    const auto backup = tweaks::load_backup(pc.files, pc.tp.platform.crypto, pc.tp.platform.errors,
                                            state / "ProgramData" / "TarnvikTweaks" / "backup.json");
    EXPECT_TRUE(backup) << backup.error();
    std::vector<std::string> ids;
    if (backup) {
      for (const auto& [id, saved] : backup->tweaks) ids.push_back(id);
    }
    return ids;
  }

  testing::TempDir dir;
  const std::filesystem::path state = dir.path() / "state";
};

// Copy A applies telemetry; copy B restores it; A then applies xbox, and B restores
// everything backed up. A's apply changes xbox's settings alone, on the PC as B left it,
// so at the end every setting of both tweaks is the user's own again.
TEST_F(StandInCopies, WhatOneCopyRestoredStaysRestoredWhenTheOtherAppliesAgain) {
  const std::vector<std::string> ids{"telemetry", "xbox"};
  const auto users = seeded(ids);
  Copy a(state);
  Copy b(state);

  EXPECT_EQ(a.ask("apply telemetry"), "done telemetry=applied");
  EXPECT_NE(settings_now({"telemetry"}), seeded({"telemetry"}));
  EXPECT_EQ(b.ask("restore telemetry"), "done telemetry=restored");
  EXPECT_EQ(settings_now(ids), users);
  EXPECT_EQ(a.ask("apply xbox"), "done xbox=applied");
  EXPECT_EQ(settings_now({"telemetry"}), seeded({"telemetry"})) << "applying xbox put telemetry's values back";
  EXPECT_EQ(backed_up(), std::vector<std::string>{"xbox"});
  EXPECT_EQ(b.ask("restore"), "done xbox=restored");

  EXPECT_EQ(settings_now(ids), users);
  EXPECT_TRUE(backed_up().empty());
}

// Two long-running copies change the PC at the same time, over and over: each sets
// values of its own one by one, then each applies and restores tweaks of its own (power
// settings among them) in a loop. No change of either is lost, and every tweak ends
// restored with nothing left in the backup.
TEST_F(StandInCopies, TwoCopiesChangingSettingsInLoopsLoseNothing) {
  constexpr int kValues = 120;
  Copy a(state);
  Copy b(state);
  a.tell(fmt::format("set {} a", kValues));
  b.tell(fmt::format("set {} b", kValues));
  EXPECT_EQ(a.answer(), "done");
  EXPECT_EQ(b.answer(), "done");
  {
    Pc pc(&state);
    int missing = 0;
    for (const char* name : {"a", "b"}) {
      for (int i = 0; i < kValues; ++i) {
        const auto value = tweaks::read_reg_value(pc.tp.platform, tweaks::Hive::hkcu, "Software\\TarnvikCopies",
                                                  fmt::format("{}{}", name, i));
        if (!value || *value != std::optional<tweaks::Value>(static_cast<std::uint32_t>(i))) ++missing;
      }
    }
    EXPECT_EQ(missing, 0) << "of the " << 2 * kValues << " values the two copies set";
  }

  const std::vector<std::string> ids{"telemetry", "parking", "sleep", "xbox", "services", "usbsuspend"};
  const auto users = seeded(ids);
  a.tell("loop 4 telemetry parking sleep");
  b.tell("loop 4 xbox services usbsuspend");
  EXPECT_EQ(a.answer(), "done");
  EXPECT_EQ(b.answer(), "done");
  EXPECT_EQ(settings_now(ids), users);
  EXPECT_TRUE(backed_up().empty());
}

}  // namespace
}  // namespace tt::ops
