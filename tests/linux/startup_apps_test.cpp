#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "seeded_pc.hpp"
#include "tt/tools/startup_apps.hpp"

namespace tt::tools {
namespace {

using platform::RegRoot;
using testing::SeededPc;
namespace box = platform::box;
namespace access = platform::key_access;

constexpr std::string_view kHkcuApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::string_view kHkcuRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class StartupApps : public SeededPc {
 protected:
  std::vector<std::uint8_t> approval(RegRoot root, std::string_view path, std::string_view name) {
    auto key = registry.open_key(root, text::to_utf16(path), access::read | access::wow64_64key);
    if (!key) return {};
    auto data = (*key)->query_value(text::to_utf16(name));
    return data ? data->bytes : std::vector<std::uint8_t>{0xEE};
  }
  void set(RegRoot root, std::string_view path, std::string_view name, std::uint32_t type,
           std::vector<std::uint8_t> bytes) {
    auto key = registry.create_key(root, text::to_utf16(path), access::read | access::set_value | access::wow64_64key);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_value(text::to_utf16(name), type, bytes));
  }
  std::string change(std::string id, bool enabled) {
    auto r = agent_set_startup_entry(p, {std::move(id), enabled}, prompts, "rereva.example");
    return r ? *r : "error: " + r.error();
  }
  consent::PromptLock prompts;
};

TEST_F(StartupApps, ListTheSeededRunKeysWithTheirApprovalState) {
  EXPECT_EQ(
      json::to_compact(list_startup_apps(p)),
      R"j([{"id":"hkcu-run|Discord","name":"Discord","command":"\"C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe\" --processStart Discord.exe","location":"Registry (current user)","scope":"user","enabled":false},)j"
      R"j({"id":"hkcu-run|Steam","name":"Steam","command":"\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent","location":"Registry (current user)","scope":"user","enabled":true},)j"
      R"j({"id":"hklm-run|SecurityHealth","name":"SecurityHealth","command":"%windir%\\system32\\SecurityHealthSystray.exe","location":"Registry (all users)","scope":"machine","enabled":true},)j"
      R"j({"id":"hklm-run|RtkAudUService","name":"RtkAudUService","command":"\"C:\\WINDOWS\\System32\\DriverStore\\FileRepository\\realtekservice.inf_amd64_1b7b8b1d9c1f1c88\\RtkAudUService64.exe\" -background","location":"Registry (all users)","scope":"machine","enabled":true},)j"
      R"j({"id":"hklm-run32|Logitech Download Assistant","name":"Logitech Download Assistant","command":"C:\\Windows\\system32\\rundll32.exe C:\\Windows\\System32\\LogiLDA.dll,LogiFetch","location":"Registry (all users, 32-bit)","scope":"machine","enabled":false},)j"
      R"j({"id":"hklm-run32|EpicGamesLauncher","name":"EpicGamesLauncher","command":"\"C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win32\\EpicGamesLauncher.exe\" -silent","location":"Registry (all users, 32-bit)","scope":"machine","enabled":true}])j");
}

TEST_F(StartupApps, ListEveryKindOfRunValueByItsRules) {
  set(RegRoot::current_user, kHkcuRun, "", platform::reg_type::sz, {'x', 0, 0, 0});  // the default value
  set(RegRoot::current_user, kHkcuRun, "Number", platform::reg_type::dword, {1, 0, 0, 0});
  set(RegRoot::current_user, kHkcuRun, "Two", platform::reg_type::multi_sz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  set(RegRoot::current_user, kHkcuRun, "Odd", platform::reg_type::sz, {'o', 0, 'k', 0, 0, 0, 0x41});
  set(RegRoot::current_user, kHkcuRun, "Unknown", 12, {'x', 0, 0, 0});
  registry.fail_value(RegRoot::current_user, kHkcuRun, "Steam", 1450);  // cannot be enumerated
  std::vector<std::pair<std::string, std::string>> got;
  for (const StartupApp& a : list_startup_apps(p)) {
    if (a.location == "Registry (current user)") got.emplace_back(a.name, a.command);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Discord", "\"C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe\" --processStart Discord.exe"},
                     {"Number", ""},
                     {"Two", "a\nb"},
                     {"Odd", "ok"}}));
}

TEST_F(StartupApps, ListTheFilesOfAStartupFolderButNotItsFoldersLinksOrDesktopIni) {
  const std::filesystem::path folder = pc.dir.path() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp";
  std::filesystem::create_directories(folder / "Sub");
  for (const char* name : {"Tool.lnk", "desktop.ini", "Desktop.INI"}) std::ofstream(folder / name) << "x";
  std::filesystem::create_symlink(folder / "Tool.lnk", folder / "Linked.lnk");
  std::filesystem::create_directory_symlink(folder / "Sub", folder / "LinkedSub");
  set(RegRoot::local_machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder",
      "Tool.lnk", platform::reg_type::binary, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<StartupApp> folder_apps;
  for (StartupApp& a : list_startup_apps(p)) {
    if (a.scope == "machine" && a.location == "Startup folder (all users)") folder_apps.push_back(std::move(a));
  }
  ASSERT_EQ(folder_apps.size(), 1u);
  EXPECT_EQ(folder_apps[0].id, "common-folder|Tool.lnk");
  EXPECT_EQ(folder_apps[0].command, text::path_to_utf8(folder / "Tool.lnk"));
  EXPECT_FALSE(folder_apps[0].enabled);
}

TEST_F(StartupApps, ReadTheEnabledStateFromTheFirstApprovalByte) {
  const StartupLocation& hkcu = kStartupLocations[0];
  struct Case {
    std::optional<std::vector<std::uint8_t>> bytes;
    bool enabled;
  };
  const Case cases[] = {{std::nullopt, true},
                        {std::vector<std::uint8_t>{}, true},
                        {std::vector<std::uint8_t>{3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
                        {std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                        {std::vector<std::uint8_t>{6}, true},
                        {std::vector<std::uint8_t>{7}, false}};
  for (const Case& c : cases) {
    if (c.bytes) set(RegRoot::current_user, kHkcuApproved, "Case", platform::reg_type::binary, *c.bytes);
    EXPECT_EQ(startup_entry_enabled(p, hkcu, "Case"), c.enabled) << (c.bytes ? c.bytes->size() : 99);
  }
  registry.fail_open(RegRoot::current_user, kHkcuApproved, 5);
  EXPECT_TRUE(startup_entry_enabled(p, hkcu, "Discord")) << "an approval key that cannot be read means on";
}

TEST_F(StartupApps, SwitchingWritesTheTwelveApprovalBytesAfterTheBox) {
  // The test platform's clock stands at 1,760,000,000 s after 1970.
  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("hkcu-run|Steam", false),
            R"j({"id":"hkcu-run|Steam","name":"Steam","command":"\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent","location":"Registry (current user)","scope":"user","enabled":false})j");
  // The FILETIME of 1,760,000,000 s after 1970, little-endian.
  EXPECT_EQ(approval(RegRoot::current_user, kHkcuApproved, "Steam"),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 0x00, 0x80, 0x4A, 0x29, 0xFA, 0x38, 0xDC, 0x01}));
  EXPECT_EQ(pc.boxes.shown().at(0).text,
            "Disable \"Steam\" at Windows startup for rereva.example?\n\nThis is the same switch as Task Manager's "
            "Startup tab and can be changed back anytime.");

  pc.boxes.answer(box::yes);
  EXPECT_NE(change("hkcu-run|Discord", true).find(R"j("enabled":true})j"), std::string::npos);
  EXPECT_EQ(approval(RegRoot::current_user, kHkcuApproved, "Discord"),
            (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The 32-bit row's approval lives under Run32 of the machine's key.
  pc.boxes.answer(box::yes);
  EXPECT_NE(change("hklm-run32|EpicGamesLauncher", false).find(R"j("enabled":false})j"), std::string::npos);
  EXPECT_EQ(approval(RegRoot::local_machine, std::string(kApprovalKey) + "\\Run32", "EpicGamesLauncher").at(0), 3);
  EXPECT_EQ(approval(RegRoot::local_machine, std::string(kApprovalKey) + "\\Run", "EpicGamesLauncher"),
            std::vector<std::uint8_t>{0xEE});
}

TEST_F(StartupApps, TheApprovalValueOfTheFirstSecondOf1970) {
  EXPECT_EQ(approval_value(false, 0),
            (std::array<std::uint8_t, 12>{3, 0, 0, 0, 0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}));
}

TEST_F(StartupApps, SwitchingIsRefusedWithTheTextsOfEachFailure) {
  {
    auto held = prompts.try_take();
    EXPECT_EQ(change("hkcu-run|Steam", false), "error: A Tarnvik Rereva prompt is already open on this PC");
    EXPECT_TRUE(pc.boxes.shown().empty());
  }
  pc.boxes.answer(box::no);
  EXPECT_EQ(change("hkcu-run|Steam", false), "error: Cancelled");

  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("hkcu-run|Gone", false), "error: That startup entry no longer exists");
  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("no bar at all", true), "error: That startup entry no longer exists");
  EXPECT_EQ(pc.boxes.shown().back().text.substr(0, 11), "Enable \"\" a");
  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("hklm-run|EpicGamesLauncher", false), "error: That startup entry no longer exists")
      << "a 32-bit entry is not the 64-bit row's";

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

TEST_F(StartupApps, AnEntryThatVanishedAfterTheBoxWritesNothing) {
  pc.boxes.answer(box::yes);
  // The user deletes the Run value while the box is open.
  auto key = registry.open_key(RegRoot::current_user, text::to_utf16(kHkcuRun),
                               access::read | access::set_value | access::wow64_64key);
  ASSERT_TRUE((*key)->delete_value(u"Steam"));
  EXPECT_EQ(change("hkcu-run|Steam", false), "error: That startup entry no longer exists");
  EXPECT_EQ(approval(RegRoot::current_user, kHkcuApproved, "Steam").at(0), 2);
}

}  // namespace
}  // namespace tt::tools
