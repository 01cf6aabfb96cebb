// Startup apps on the registry of the system the tests run on: the simulated PC's on
// Linux, the real one on Windows, with the Run and approval keys emptied for the test
// and put back after it.

#include "tt/tools/startup_apps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/scratch_registry.hpp"
#include "support/test_platform.hpp"
#include "tt/agent/tool_routes.hpp"

namespace tt::tools {
namespace {

using platform::RegRoot;
namespace box = platform::box;
namespace access = platform::key_access;

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kApprovedRun = std::string(kApprovalKey) + "\\Run";
const std::string kApprovedRun32 = std::string(kApprovalKey) + "\\Run32";
const std::string kApprovedFolder = std::string(kApprovalKey) + "\\StartupFolder";

struct Key {
  RegRoot root;
  std::string_view path;
  std::uint32_t view;
};

// Every key the startup apps read or write.
const Key kStartupKeys[] = {
    {RegRoot::current_user, kRun, access::wow64_64key},
    {RegRoot::local_machine, kRun, access::wow64_64key},
    {RegRoot::local_machine, kRun, access::wow64_32key},
    {RegRoot::current_user, kApprovedRun, access::wow64_64key},
    {RegRoot::current_user, kApprovedFolder, access::wow64_64key},
    {RegRoot::local_machine, kApprovedRun, access::wow64_64key},
    {RegRoot::local_machine, kApprovedRun32, access::wow64_64key},
    {RegRoot::local_machine, kApprovedFolder, access::wow64_64key},
};

std::vector<std::uint8_t> sz(std::string_view text) {
  std::string units = text::to_utf16le_bytes(text);
  units.append(2, '\0');
  return {units.begin(), units.end()};
}

class StartupApps : public ::testing::Test {
 protected:
  StartupApps() {
    if (testing::ScratchRegistry::refusal()) return;
    for (const Key& k : kStartupKeys) scratch.empty(k.root, k.path, k.view);
    // A gaming PC's entries: two of the user's, two of the machine's, two 32-bit ones.
    // Each key's values are made in name order, the order Wine lists them in; Windows
    // and the stand-in list values in the order they were made.
    set(RegRoot::current_user, kRun, "Discord", platform::reg_type::sz,
        sz("\"C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe\" --processStart Discord.exe"));
    set(RegRoot::current_user, kRun, "Steam", platform::reg_type::sz,
        sz("\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent"));
    set(RegRoot::current_user, kApprovedRun, "Discord", platform::reg_type::binary,
        {3, 0, 0, 0, 142, 27, 82, 79, 109, 58, 218, 1});
    set(RegRoot::current_user, kApprovedRun, "Steam", platform::reg_type::binary, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    set(RegRoot::local_machine, kRun, "RtkAudUService", platform::reg_type::sz,
        sz("\"C:\\WINDOWS\\System32\\DriverStore\\FileRepository\\realtekservice.inf_amd64_1b7b8b1d9c1f1c88\\"
           "RtkAudUService64.exe\" -background"));
    set(RegRoot::local_machine, kRun, "SecurityHealth", platform::reg_type::expand_sz,
        sz("%windir%\\system32\\SecurityHealthSystray.exe"));
    set(RegRoot::local_machine, kApprovedRun, "SecurityHealth", platform::reg_type::binary,
        {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    set(RegRoot::local_machine, kRun, "EpicGamesLauncher", platform::reg_type::sz,
        sz("\"C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win32\\EpicGamesLauncher.exe\" -silent"),
        access::wow64_32key);
    set(RegRoot::local_machine, kRun, "Logitech Download Assistant", platform::reg_type::sz,
        sz("C:\\Windows\\system32\\rundll32.exe C:\\Windows\\System32\\LogiLDA.dll,LogiFetch"),
        access::wow64_32key);
    set(RegRoot::local_machine, kApprovedRun32, "Logitech Download Assistant", platform::reg_type::binary,
        {3, 0, 0, 0, 0, 106, 183, 53, 30, 23, 218, 1});
  }  void SetUp() override {
    if (auto why = testing::ScratchRegistry::refusal()) GTEST_SKIP() << *why;
  }


  std::vector<std::uint8_t> approval(RegRoot root, std::string_view path, std::string_view name) {
    auto key = registry.open_key(root, text::to_utf16(path), access::read | access::wow64_64key);
    if (!key) return {};
    auto data = (*key)->query_value(text::to_utf16(name));
    return data ? data->bytes : std::vector<std::uint8_t>{0xEE};
  }
  void set(RegRoot root, std::string_view path, std::string_view name, std::uint32_t type,
           std::vector<std::uint8_t> bytes, std::uint32_t view = access::wow64_64key) {
    auto key = registry.create_key(root, text::to_utf16(path), access::read | access::set_value | view);
    ASSERT_TRUE(key) << path;
    ASSERT_TRUE((*key)->set_value(text::to_utf16(name), type, bytes)) << path << " " << name;
  }
  std::string change(std::string id, bool enabled) {
    auto r = agent::agent_set_startup_entry(p, {std::move(id), enabled}, prompts, "rereva.example");
    return r ? *r : "error: " + r.error();
  }

  testing::ScratchRegistry scratch;
  platform::Registry& registry = scratch.registry();
  testing::TestPlatform pc{{.registry = &registry}};
  const platform::Platform& p = pc.get();
  consent::PromptLock prompts;
};

TEST_F(StartupApps, ListTheRunKeysWithTheirApprovalState) {
  EXPECT_EQ(
      json::to_compact(list_startup_apps(p)),
      R"j([{"id":"hkcu-run|Discord","name":"Discord","command":"\"C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe\" --processStart Discord.exe","location":"Registry (current user)","scope":"user","enabled":false},)j"
      R"j({"id":"hkcu-run|Steam","name":"Steam","command":"\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent","location":"Registry (current user)","scope":"user","enabled":true},)j"
      R"j({"id":"hklm-run|RtkAudUService","name":"RtkAudUService","command":"\"C:\\WINDOWS\\System32\\DriverStore\\FileRepository\\realtekservice.inf_amd64_1b7b8b1d9c1f1c88\\RtkAudUService64.exe\" -background","location":"Registry (all users)","scope":"machine","enabled":true},)j"
      R"j({"id":"hklm-run|SecurityHealth","name":"SecurityHealth","command":"%windir%\\system32\\SecurityHealthSystray.exe","location":"Registry (all users)","scope":"machine","enabled":true},)j"
      R"j({"id":"hklm-run32|EpicGamesLauncher","name":"EpicGamesLauncher","command":"\"C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win32\\EpicGamesLauncher.exe\" -silent","location":"Registry (all users, 32-bit)","scope":"machine","enabled":true},)j"
      R"j({"id":"hklm-run32|Logitech Download Assistant","name":"Logitech Download Assistant","command":"C:\\Windows\\system32\\rundll32.exe C:\\Windows\\System32\\LogiLDA.dll,LogiFetch","location":"Registry (all users, 32-bit)","scope":"machine","enabled":false}])j");
}

TEST_F(StartupApps, ListEveryKindOfRunValueByItsRules) {
  set(RegRoot::current_user, kRun, "", platform::reg_type::sz, {'x', 0, 0, 0});  // the default value
  set(RegRoot::current_user, kRun, "Number", platform::reg_type::dword, {1, 0, 0, 0});
  set(RegRoot::current_user, kRun, "Two", platform::reg_type::multi_sz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  set(RegRoot::current_user, kRun, "Odd", platform::reg_type::sz, {'o', 0, 'k', 0, 0, 0, 0x41});
  set(RegRoot::current_user, kRun, "Unknown", 12, {'x', 0, 0, 0});
  std::vector<std::pair<std::string, std::string>> got;
  for (const StartupApp& a : list_startup_apps(p)) {
    if (a.location == "Registry (current user)") got.emplace_back(a.name, a.command);
  }
  std::sort(got.begin(), got.end());  // the registry lists them in an order of its own
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Discord", "\"C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe\" --processStart Discord.exe"},
                     {"Number", ""},
                     {"Odd", "ok"},
                     {"Steam", "\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent"},
                     {"Two", "a\nb"}}));
}

TEST_F(StartupApps, ListTheFilesOfAStartupFolderButNotItsFoldersOrDesktopIni) {
  const std::filesystem::path folder = pc.dir.path() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp";
  std::filesystem::create_directories(folder / "Sub");
  // Windows keeps one of the two names, Linux both: either way in another letter case.
  for (const char* name : {"Tool.lnk", "Desktop.INI", "desktop.ini"}) std::ofstream(folder / name) << "x";
  set(RegRoot::local_machine, kApprovedFolder, "Tool.lnk", platform::reg_type::binary,
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<StartupApp> folder_apps;
  for (StartupApp& a : list_startup_apps(p)) {
    if (a.scope == "machine" && a.location == "Startup folder (all users)") folder_apps.push_back(std::move(a));
  }
  ASSERT_EQ(folder_apps.size(), 1u);
  EXPECT_EQ(folder_apps[0].id, "common-folder|Tool.lnk");
  EXPECT_EQ(folder_apps[0].name, "Tool.lnk");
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
    if (c.bytes) set(RegRoot::current_user, kApprovedRun, "Case", platform::reg_type::binary, *c.bytes);
    EXPECT_EQ(startup_entry_enabled(p, hkcu, "Case"), c.enabled) << (c.bytes ? c.bytes->size() : 99);
  }
}

TEST_F(StartupApps, SwitchingWritesTheTwelveApprovalBytesAfterTheBox) {
  // The test platform's clock stands at 1,760,000,000 s after 1970.
  pc.boxes.answer(box::yes);
  EXPECT_EQ(change("hkcu-run|Steam", false),
            R"j({"id":"hkcu-run|Steam","name":"Steam","command":"\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent","location":"Registry (current user)","scope":"user","enabled":false})j");
  // The FILETIME of 1,760,000,000 s after 1970, little-endian.
  EXPECT_EQ(approval(RegRoot::current_user, kApprovedRun, "Steam"),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 0x00, 0x80, 0x4A, 0x29, 0xFA, 0x38, 0xDC, 0x01}));
  EXPECT_EQ(pc.boxes.shown().at(0).text,
            "Disable \"Steam\" at Windows startup for rereva.example?\n\nThis is the same switch as Task Manager's "
            "Startup tab and can be changed back anytime.");

  pc.boxes.answer(box::yes);
  EXPECT_NE(change("hkcu-run|Discord", true).find(R"j("enabled":true})j"), std::string::npos);
  EXPECT_EQ(approval(RegRoot::current_user, kApprovedRun, "Discord"),
            (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The 32-bit row's approval lives under Run32 of the machine's key.
  pc.boxes.answer(box::yes);
  EXPECT_NE(change("hklm-run32|EpicGamesLauncher", false).find(R"j("enabled":false})j"), std::string::npos);
  EXPECT_EQ(approval(RegRoot::local_machine, kApprovedRun32, "EpicGamesLauncher").at(0), 3);
  EXPECT_EQ(approval(RegRoot::local_machine, kApprovedRun, "EpicGamesLauncher"), std::vector<std::uint8_t>{0xEE});
}

TEST_F(StartupApps, TheApprovalValueOfTheFirstSecondOf1970) {
  EXPECT_EQ(approval_value(false, 0),
            (std::array<std::uint8_t, 12>{3, 0, 0, 0, 0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}));
}

TEST_F(StartupApps, SwitchingIsRefusedWhileAPromptIsOpenOnNoAndForEntriesThatAreGone) {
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
  EXPECT_EQ(approval(RegRoot::current_user, kApprovedRun, "Steam").at(0), 2) << "nothing was written";
  EXPECT_TRUE(prompts.try_take().owns_lock()) << "every refusal lets the lock go";
}

TEST_F(StartupApps, AnEntryThatVanishedAfterTheBoxWritesNothing) {
  pc.boxes.answer(box::yes);
  // The user deletes the Run value while the box is open.
  auto key = registry.open_key(RegRoot::current_user, text::to_utf16(kRun),
                               access::read | access::set_value | access::wow64_64key);
  ASSERT_TRUE((*key)->delete_value(u"Steam"));
  EXPECT_EQ(change("hkcu-run|Steam", false), "error: That startup entry no longer exists");
  EXPECT_EQ(approval(RegRoot::current_user, kApprovedRun, "Steam").at(0), 2);
}

}  // namespace
}  // namespace tt::tools
