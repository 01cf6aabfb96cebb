// The PC tools on the Win32 backend: the cleaner, the storage report and the startup
// folders through their public entry points over the real file tree (the environment a
// fake pointing into a temporary folder, files planted and aged through Win32), the
// file tree's own reach of device and share paths, and system information from the
// real machine and registry. What Wine cannot do is skipped with the reason.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/file_trees.hpp"
#include "support/path_forms.hpp"
#include "support/test_platform.hpp"
#include "support/tree_files.hpp"
#include "tt/agent/tool_routes.hpp"
#include "support/wine.hpp"
#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"
#include "tt/tools/cleaner.hpp"
#include "tt/tools/startup_apps.hpp"
#include "tt/tools/storage_report.hpp"
#include "tt/tools/system_info.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1'048'576;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns

using testing::is_wine;
using testing::write_bytes;

std::uint64_t file_time_now() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Sets the last-write time through the handle, as any program may.
void set_last_write(const fs::path& path, std::uint64_t file_time) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": error " << ::GetLastError();
  const FILETIME t{static_cast<DWORD>(file_time), static_cast<DWORD>(file_time >> 32)};
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &t)) << path << ": error " << ::GetLastError();
  ::CloseHandle(h);
}

// Makes `link` a junction (a mount point) to the folder `target`, or says why it cannot:
// the Windows error of FSCTL_SET_REPARSE_POINT.
DWORD make_junction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  // The mount-point reparse buffer: tag, data length, reserved; then the offsets and
  // lengths (in bytes) of the substitute name ("\??\" and the full path) and the print
  // name, and the two names, each with its NUL.
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  const auto sub_bytes = static_cast<std::uint16_t>(substitute.size() * sizeof(wchar_t));
  const auto print_bytes = static_cast<std::uint16_t>(print.size() * sizeof(wchar_t));
  const auto data_bytes = static_cast<std::uint16_t>(8 + sub_bytes + 2 + print_bytes + 2);
  std::vector<std::uint8_t> buffer(8 + data_bytes);
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&buffer[at], &v, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  put16(4, data_bytes);
  put16(8, 0);
  put16(10, sub_bytes);
  put16(12, static_cast<std::uint16_t>(sub_bytes + 2));
  put16(14, print_bytes);
  std::memcpy(&buffer[16], substitute.c_str(), sub_bytes + 2u);
  std::memcpy(&buffer[16 + sub_bytes + 2], print.c_str(), print_bytes + 2u);
  DWORD returned = 0;
  const BOOL made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
  const DWORD error = made ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(h);
  if (!made) ::RemoveDirectoryW(link.c_str());
  return error;
}

std::string no_junction(DWORD error) {
  return "this system makes no junction here (FSCTL_SET_REPARSE_POINT: error " + std::to_string(error) + ")";
}

class Win32Tools : public ::testing::Test {
 protected:
  Win32Tools() {
    now = file_time_now();
    tp.time.set_file_time(now);
    set("USERPROFILE", "Users\\me");
    set("APPDATA", "Users\\me\\AppData\\Roaming");
    set("LOCALAPPDATA", "Users\\me\\AppData\\Local");
    set("TEMP", "Users\\me\\AppData\\Local\\Temp");
    set("SystemRoot", "Windows");
    set("ProgramData", "ProgramData");
    set("ProgramFiles", "Program Files");
  }
  fs::path at(std::string_view rel) const { return tp.dir.path() / rel; }
  void set(const std::string& var, std::string_view rel) {
    fs::create_directories(at(rel));
    tp.env.set(var, text::path_to_exact_text(at(rel)));
  }
  // A file of `size` bytes last written `age` ago.
  void file(std::string_view rel, std::chrono::seconds age, std::uint64_t size = 3) {
    write_bytes(at(rel), std::string(size, 'x'));
    const auto ticks = static_cast<std::int64_t>(now) - age.count() * static_cast<std::int64_t>(kTicksPerSecond);
    set_last_write(at(rel), static_cast<std::uint64_t>(ticks));
  }
  CleanResult clean(std::string id) { return clean_categories(tp.get(), std::vector<std::string>{id}).at(0); }
  CleanerScanEntry scanned(std::string_view id) {
    for (CleanerScanEntry& e : scan_cleaner(tp.get())) {
      if (e.id == id) return e;
    }
    return {};
  }

  testing::TestPlatform tp;
  std::uint64_t now = 0;
};

TEST_F(Win32Tools, TheCleanerDeletesOldFilesKeepsYoungOnesAndTheFoldersItEmptied) {
  file("Users\\me\\AppData\\Local\\Temp\\23h.tmp", 23h, 10);
  file("Users\\me\\AppData\\Local\\Temp\\25h.tmp", 25h, 20);
  file("Users\\me\\AppData\\Local\\Temp\\future.tmp", -1h, 40);
  file("Users\\me\\AppData\\Local\\Temp\\setup\\cab\\old.cab", 72h, 80);
  fs::create_directories(at("Users\\me\\AppData\\Local\\Temp\\fresh"));

  const CleanerScanEntry scan = scanned("user-temp");
  EXPECT_TRUE(scan.available);
  EXPECT_EQ(scan.files, 2u);
  EXPECT_EQ(scan.bytes, 100u);
  EXPECT_EQ(clean("user-temp"), (CleanResult{"user-temp", 2, 100, 0, std::nullopt}));
  EXPECT_TRUE(fs::exists(at("Users\\me\\AppData\\Local\\Temp\\23h.tmp")));
  EXPECT_TRUE(fs::exists(at("Users\\me\\AppData\\Local\\Temp\\future.tmp")));
  EXPECT_FALSE(fs::exists(at("Users\\me\\AppData\\Local\\Temp\\25h.tmp")));
  EXPECT_FALSE(fs::exists(at("Users\\me\\AppData\\Local\\Temp\\setup"))) << "emptied by the clean, children first";
  EXPECT_TRUE(fs::exists(at("Users\\me\\AppData\\Local\\Temp\\fresh"))) << "not emptied by the clean";
  EXPECT_TRUE(fs::exists(at("Users\\me\\AppData\\Local\\Temp"))) << "the category folder stays";
}

TEST_F(Win32Tools, TheCleanerDeletesAReadOnlyFile) {
  file("Users\\me\\AppData\\Local\\CrashDumps\\app.dmp", 1h, 7);
  const fs::path dump = at("Users\\me\\AppData\\Local\\CrashDumps\\app.dmp");
  ASSERT_TRUE(::SetFileAttributesW(dump.c_str(), FILE_ATTRIBUTE_READONLY));
  const CleanResult result = clean("crash-dumps");
  if (result.deleted_files == 0 && is_wine()) {
    // Kept, and said so: Wine lacks the disposition that ignores the attribute.
    EXPECT_EQ(result, (CleanResult{"crash-dumps", 0, 0, 1, "1 files were in use or protected and were left alone."}));
    EXPECT_TRUE(fs::exists(dump));
    ::SetFileAttributesW(dump.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "Wine lacks FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE";
  }
  EXPECT_EQ(result, (CleanResult{"crash-dumps", 1, 7, 0, std::nullopt}));
  EXPECT_FALSE(fs::exists(dump));
}

TEST_F(Win32Tools, AJunctionInsideACacheIsNeitherEnteredNorTouched) {
  file("outside\\keep.txt", 48h);
  file("Users\\me\\AppData\\Local\\CrashDumps\\app.dmp", 48h);
  if (const DWORD e = make_junction(at("Users\\me\\AppData\\Local\\CrashDumps\\elsewhere"), at("outside"))) {
    GTEST_SKIP() << no_junction(e);
  }
  EXPECT_EQ(scanned("crash-dumps").files, 1u);
  EXPECT_EQ(clean("crash-dumps"), (CleanResult{"crash-dumps", 1, 3, 0, std::nullopt}));
  EXPECT_TRUE(fs::exists(at("outside\\keep.txt")));
  EXPECT_TRUE(fs::exists(at("Users\\me\\AppData\\Local\\CrashDumps\\elsewhere")));
}

TEST_F(Win32Tools, ACategoryFolderThatIsAJunctionIsRefused) {
  file("outside\\keep.dmp", 48h);
  if (const DWORD e = make_junction(at("Users\\me\\AppData\\Local\\CrashDumps"), at("outside"))) {
    GTEST_SKIP() << no_junction(e);
  }
  EXPECT_FALSE(scanned("crash-dumps").available);
  EXPECT_EQ(clean("crash-dumps"), (CleanResult{"crash-dumps", 0, 0, 0, "Folder not found on this PC"}));
  EXPECT_TRUE(fs::exists(at("outside\\keep.dmp")));
}

TEST_F(Win32Tools, AStartupFolderListsNoJunction) {
  const fs::path folder = at("ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp");
  write_bytes(folder / L"Tool.lnk", "x");
  fs::create_directories(at("outside"));
  if (const DWORD e = make_junction(folder / L"Linked", at("outside"))) {
    GTEST_SKIP() << no_junction(e);
  }
  std::vector<std::string> ids;
  for (const StartupApp& a : list_startup_apps(tp.get())) {
    if (a.location == "Startup folder (all users)") ids.push_back(a.id);
  }
  EXPECT_EQ(ids, std::vector<std::string>{"common-folder|Tool.lnk"});
}

// TEMP in the forms Windows gives a folder: its device paths, the drive's share and the
// volume's name, and the roots of each, which are refused.
TEST_F(Win32Tools, TheCleanerTakesEveryNameOfAFolderAndRefusesTheirRoots) {
  // Without the user's and the system's folders nothing guards a root but the
  // safe-folder test's own rule.
  for (const char* var : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "SystemRoot", "ProgramData", "ProgramFiles"}) {
    tp.env.unset(var);
  }
  const fs::path temp = at("Users\\me\\AppData\\Local\\Temp");
  const fs::path root = temp.root_path();
  struct Case {
    std::string what;
    std::wstring value;
    bool safe;
  };
  std::vector<Case> cases{{"the plain path", temp.native(), true}, {"the drive's root", root.native(), false}};
  for (auto& form : testing::other_forms_of(temp)) cases.push_back({form.what, std::move(form.path), true});
  for (auto& form : testing::other_forms_of(root)) {
    cases.push_back({form.what + ", the root", std::move(form.path), false});
  }
  const CleanerFolder candidate[] = {{"TEMP", {}}};
  for (const Case& c : cases) {
    const std::string value = text::path_to_utf8(c.value);
    SCOPED_TRACE(c.what + ": " + value);
    if (const DWORD e = testing::reach_error(c.value); c.safe && e != ERROR_SUCCESS) {
      std::cout << "[  SKIPPED ] " << c.what << ": this system cannot open " << value << " (error " << e << ")\n";
      continue;
    }
    tp.env.set("TEMP", text::path_to_exact_text(fs::path(c.value)));
    EXPECT_EQ(existing_safe_folders(tp.get(), candidate).size(), c.safe ? 1u : 0u);
    // A root is never scanned or cleaned here: a fault would clean the whole drive.
    if (!c.safe) continue;
    file("Users\\me\\AppData\\Local\\Temp\\old.tmp", 48h, 5);
    file("Users\\me\\AppData\\Local\\Temp\\deeper\\old.log", 48h, 7);
    const CleanerScanEntry scan = scanned("user-temp");
    EXPECT_TRUE(scan.available);
    EXPECT_EQ(scan.files, 2u);
    EXPECT_EQ(scan.bytes, 12u);
    EXPECT_EQ(clean("user-temp"), (CleanResult{"user-temp", 2, 12, 0, std::nullopt}));
    EXPECT_FALSE(fs::exists(at("Users\\me\\AppData\\Local\\Temp\\old.tmp")));
    EXPECT_FALSE(fs::exists(at("Users\\me\\AppData\\Local\\Temp\\deeper")));
  }
}

TEST_F(Win32Tools, TheFileTreeReachesAFolderByItsDevicePaths) {
  write_bytes(at("reach\\f.txt"), "abc");
  for (const std::wstring& prefix : {std::wstring(L"\\\\?\\"), std::wstring(L"\\\\.\\")}) {
    const fs::path folder = prefix + at("reach").native();
    SCOPED_TRACE(text::path_to_utf8(folder));
    auto file = testing::open_file_at(tp.get().file_tree, folder / L"f.txt");
    ASSERT_TRUE(file) << "error " << file.error();
    std::byte bytes[8];
    EXPECT_EQ((*file)->read_at(0, bytes).value(), 3u);
    auto held = tp.get().file_tree.open_folder(folder, false);
    ASSERT_TRUE(held) << "error " << held.error();
    std::vector<std::wstring> names;
    EXPECT_TRUE((*held)->list([&](platform::FolderEntry&& e) {
      names.push_back(e.name);
      EXPECT_EQ(e.facts.size, 3u);
    }));
    EXPECT_EQ(names, std::vector<std::wstring>{L"f.txt"});
  }
}

// "\\srv\share\x" is a share's folder, never "C:\srv\share\x" on the current drive.
TEST_F(Win32Tools, AShareNeverStandsForAFolderOfTheCurrentDrive) {
  // A folder of the drive named like a share, and the current folder on that drive.
  const std::wstring server = L"tt-share-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring drive = at("").native().substr(0, 2);
  const fs::path lookalike = drive + L"\\" + server;
  write_bytes(lookalike / L"share" / L"x.txt", "x");
  wchar_t before[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(::SetCurrentDirectoryW(tp.dir.path().c_str()));
  const auto file = testing::open_file_at(tp.get().file_tree, L"\\\\" + server + L"\\share\\x.txt");
  ::SetCurrentDirectoryW(before);
  fs::remove_all(lookalike);
  EXPECT_FALSE(file) << "the share was taken for " << text::path_to_utf8(lookalike);
}

std::string drives_json() {
  return R"([{"root":"C:","label":null,"totalBytes":100,"freeBytes":40}])";
}

TEST_F(Win32Tools, TheStorageReportSumsEachFolderAndFindsLargeFilesAndCopies) {
  tp.launcher.answer("Win32_LogicalDisk", 0, drives_json());
  const std::string same(MiB + 10, 's');
  write_bytes(at("Users\\me\\Documents\\copy a.bin"), same);
  write_bytes(at("Users\\me\\Downloads\\copy b.bin"), same);
  write_bytes(at("Users\\me\\Documents\\note.txt"), "12345");
  std::string other(MiB + 10, 's');
  other[MiB / 2] = 'o';  // same size, other content: no copy
  write_bytes(at("Users\\me\\Desktop\\other.bin"), other);
  // A large file, sparse where the file system allows.
  {
    const fs::path big = at("Users\\me\\Videos\\big.mkv");
    write_bytes(big, "");
    fs::resize_file(big, 60 * MiB);
  }
  const StorageReport report = *agent::agent_storage_report(tp.get(), agent::StorageBody{0});  // 0: the 50 MiB floor
  const auto path = [&](std::string_view rel) { return text::path_to_utf8(at(rel)); };
  EXPECT_EQ(report.folders, (std::vector<FileEntry>{{path("Users\\me\\Downloads"), MiB + 10},
                                                    {path("Users\\me\\Desktop"), MiB + 10},
                                                    {path("Users\\me\\Documents"), MiB + 15},
                                                    {path("Users\\me\\Videos"), 60 * MiB}}));
  EXPECT_EQ(report.large_files, (std::vector<FileEntry>{{path("Users\\me\\Videos\\big.mkv"), 60 * MiB}}));
  EXPECT_EQ(report.duplicates,
            (std::vector<DuplicateGroup>{
                {MiB + 10, {path("Users\\me\\Downloads\\copy b.bin"), path("Users\\me\\Documents\\copy a.bin")}}}));
  EXPECT_FALSE(report.truncated);
  ASSERT_EQ(report.drives.size(), 1u);
  EXPECT_EQ(report.drives[0].root, "C:");
}

std::optional<std::string> hklm_text(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[512];
  DWORD size = sizeof buffer;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return text::path_to_utf8(fs::path(std::wstring(buffer)));
}

TEST(Win32SystemInformation, TellsWhatTheMachineAndItsRegistryKnow) {
  auto native = platform::make_native_platform();
  testing::TestPlatform pc({.registry = &native->platform().registry, .machine = &native->platform().machine});
  const SystemInfo info = read_system_info(pc.get());

  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  EXPECT_EQ(info.logical_processors, system.dwNumberOfProcessors);
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(::GlobalMemoryStatusEx(&memory));
  EXPECT_EQ(info.ram_total_bytes, memory.ullTotalPhys);
  ASSERT_TRUE(info.ram_available_bytes && info.ram_load_percent);
  EXPECT_LE(*info.ram_available_bytes, memory.ullTotalPhys);
  EXPECT_LE(*info.ram_load_percent, 100u);
  EXPECT_NEAR(static_cast<double>(info.uptime_seconds), static_cast<double>(::GetTickCount64() / 1000), 2.0);
  ASSERT_TRUE(info.cpu_percent) << "the processor times were not read";
  EXPECT_GE(*info.cpu_percent, 0.0);
  EXPECT_LE(*info.cpu_percent, 100.0);

  const auto model = hklm_text(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString");
  EXPECT_EQ(info.cpu_model.has_value(), model.has_value() && !text::trim(*model).empty());
  if (info.cpu_model) {
    EXPECT_EQ(*info.cpu_model, text::trim(*model));
  }
  const auto build = hklm_text(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuild");
  ASSERT_TRUE(build) << "every Windows names its build";
  ASSERT_TRUE(info.os_build);
  EXPECT_TRUE(info.os_build->starts_with("build " + *build) || info.os_build->ends_with("(build " + *build + ")"))
      << *info.os_build;
  for (const GpuInfo& gpu : info.gpus) {
    EXPECT_FALSE(gpu.name.empty());
    EXPECT_EQ(gpu.vendor, gpu_vendor_from_name(gpu.name));
  }
}

}  // namespace
}  // namespace tt::tools
