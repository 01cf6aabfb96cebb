// Startup apps on the simulated PC of the stand-in: its seeded entries, and the
// failures only its fault hooks can make. The cases every registry runs are in
// tools/startup_apps_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/seeded_pc.hpp"
#include "tt/agent/tool_routes.hpp"
#include "tt/tools/startup_apps.hpp"

namespace tt::tools {
namespace {

using platform::RegRoot;
using testing::SeededPc;
namespace box = platform::box;

constexpr std::string_view kHkcuApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::string_view kHkcuRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class StandInStartupApps : public SeededPc {
 protected:
  std::string change(std::string id, bool enabled) {
    auto r = agent::agent_set_startup_entry(p, {std::move(id), enabled}, prompts, "rereva.example");
    return r ? *r : "error: " + r.error();
  }
  consent::PromptLock prompts;
};

TEST_F(StandInStartupApps, ListTheSeededRunKeysWithTheirApprovalState) {
  EXPECT_EQ(
      json::to_compact(list_startup_apps(p)),
      R"j([{"id":"hkcu-run|Discord","name":"Discord","command":"\"C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe\" --processStart Discord.exe","location":"Registry (current user)","scope":"user","enabled":false},)j"
      R"j({"id":"hkcu-run|Steam","name":"Steam","command":"\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent","location":"Registry (current user)","scope":"user","enabled":true},)j"
      R"j({"id":"hklm-run|SecurityHealth","name":"SecurityHealth","command":"%windir%\\system32\\SecurityHealthSystray.exe","location":"Registry (all users)","scope":"machine","enabled":true},)j"
      R"j({"id":"hklm-run|RtkAudUService","name":"RtkAudUService","command":"\"C:\\WINDOWS\\System32\\DriverStore\\FileRepository\\realtekservice.inf_amd64_1b7b8b1d9c1f1c88\\RtkAudUService64.exe\" -background","location":"Registry (all users)","scope":"machine","enabled":true},)j"
      R"j({"id":"hklm-run32|Logitech Download Assistant","name":"Logitech Download Assistant","command":"C:\\Windows\\system32\\rundll32.exe C:\\Windows\\System32\\LogiLDA.dll,LogiFetch","location":"Registry (all users, 32-bit)","scope":"machine","enabled":false},)j"
      R"j({"id":"hklm-run32|EpicGamesLauncher","name":"EpicGamesLauncher","command":"\"C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win32\\EpicGamesLauncher.exe\" -silent","location":"Registry (all users, 32-bit)","scope":"machine","enabled":true}])j");
}

TEST_F(StandInStartupApps, AValueThatCannotBeEnumeratedIsLeftOut) {
  registry.fail_value(RegRoot::current_user, kHkcuRun, "Steam", 1450);
  std::vector<std::string> names;
  for (const StartupApp& a : list_startup_apps(p)) {
    if (a.location == "Registry (current user)") names.push_back(a.name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Discord"});
}

TEST_F(StandInStartupApps, LinksInAStartupFolderAreNoEntries) {
  const std::filesystem::path folder = pc.dir.path() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp";
  std::filesystem::create_directories(folder / "Sub");
  std::ofstream(folder / "Tool.lnk") << "x";
  std::filesystem::create_symlink(folder / "Tool.lnk", folder / "Linked.lnk");
  std::filesystem::create_directory_symlink(folder / "Sub", folder / "LinkedSub");
  std::vector<std::string> ids;
  for (const StartupApp& a : list_startup_apps(p)) {
    if (a.location == "Startup folder (all users)") ids.push_back(a.id);
  }
  EXPECT_EQ(ids, std::vector<std::string>{"common-folder|Tool.lnk"});
}

TEST_F(StandInStartupApps, AnApprovalKeyThatCannotBeReadMeansOn) {
  registry.fail_open(RegRoot::current_user, kHkcuApproved, 5);
  EXPECT_TRUE(startup_entry_enabled(p, kStartupLocations[0], "Discord"));
}

TEST_F(StandInStartupApps, SwitchingIsRefusedWithTheRegistrysOwnFailures) {
  registry.fail_open(RegRoot::local_machine, std::string(kApprovalKey) + "\\Run", 5);
  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("hklm-run|RtkAudUService", false),
            "error: Changing all-users startup entries needs administrator rights. Run Tarnvik Rereva as administrator.");
  registry.fail_open(RegRoot::current_user, kHkcuApproved, 5);
  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("hkcu-run|Steam", false),
            "error: Couldn't open the startup settings: Access is denied. (os error 5)");
  registry.fail_open(RegRoot::current_user, kHkcuApproved, 0);
  registry.fail_value(RegRoot::current_user, kHkcuApproved, "Steam", 1021);
  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("hkcu-run|Steam", false).substr(0, 28), "error: Couldn't change Steam");
  EXPECT_TRUE(prompts.try_take().owns_lock()) << "every failure lets the lock go";
}

}  // namespace
}  // namespace tt::tools
