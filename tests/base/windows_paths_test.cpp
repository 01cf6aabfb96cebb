// Where a path begins: Windows' rules over text, on every system, and the folders the
// tools take from environment variables on the system the tests run on.

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "tt/text/paths.hpp"
#include "tt/tools/file_walk.hpp"

namespace tt::text {
namespace {

namespace fs = std::filesystem;
using Kind = WindowsPathKind;

constexpr bool kWindowsPaths = fs::path::preferred_separator == '\\';

std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(WindowsPaths, TellTheirPrefixRootAndWhetherTheyAreAbsoluteOrBelowARoot) {
  struct Case {
    std::string_view path;
    Kind kind;
    std::size_t prefix;
    bool root;
    bool absolute;
    bool below_a_root;
  };
  const Case cases[] = {
      {"C:\\x", Kind::drive_absolute, 2, true, true, true},
      {"C:/x", Kind::drive_absolute, 2, true, true, true},
      {"c:\\Users\\me\\AppData\\Local\\Temp", Kind::drive_absolute, 2, true, true, true},
      {"C:\\", Kind::drive_absolute, 2, true, true, false},
      {"C:\\\\", Kind::drive_absolute, 2, true, true, false},
      {"\\\\server\\share\\x", Kind::unc, 14, true, true, true},
      {"//server/share/x", Kind::unc, 14, true, true, true},
      {"\\\\server\\share\\", Kind::unc, 14, true, true, false},
      {"\\\\server\\share", Kind::unc, 14, false, true, false},
      {"\\\\server", Kind::unc, 8, false, true, false},
      {"\\\\?\\C:\\x", Kind::device, 6, true, true, true},
      {"\\\\?\\C:\\", Kind::device, 6, true, true, false},
      {"\\\\?\\C:", Kind::device, 6, false, true, false},
      {"\\\\?\\UNC\\server\\share\\x", Kind::device, 20, true, true, true},
      {"\\\\?\\unc\\server\\share", Kind::device, 20, false, true, false},
      {"\\\\?\\Volume{5e0b}\\x", Kind::device, 16, true, true, true},
      {"\\\\.\\x", Kind::device, 5, false, true, false},
      {"\\\\.\\C:\\x", Kind::device, 6, true, true, true},
      {"\\\\.\\pipe\\x", Kind::device, 8, true, true, true},
      {"\\\\.x\\share\\y", Kind::unc, 10, true, true, true},  // a server named ".x"
      {"x", Kind::relative, 0, false, false, false},
      {"x\\y", Kind::relative, 0, false, false, false},
      {"..\\x", Kind::relative, 0, false, false, false},
      {"", Kind::relative, 0, false, false, false},
      {"C:x", Kind::drive_relative, 2, false, false, false},
      {"C:", Kind::drive_relative, 2, false, false, false},
      {"1:\\x", Kind::relative, 0, false, false, false},
      {"\\x", Kind::rooted, 0, true, false, false},
      {"/x", Kind::rooted, 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const WindowsPathStart start = windows_path_start(c.path);
    EXPECT_EQ(start.kind, c.kind);
    EXPECT_EQ(start.prefix, c.prefix);
    EXPECT_EQ(start.root, c.root);
    EXPECT_EQ(is_absolute_windows_path(c.path), c.absolute);
    EXPECT_EQ(is_windows_path_below_a_root(c.path), c.below_a_root);
    // The wide text of a Windows path reads the same.
    const std::wstring w = wide(c.path);
    EXPECT_EQ(windows_path_start(std::wstring_view(w)).prefix, c.prefix);
    EXPECT_EQ(is_windows_path_below_a_root(std::wstring_view(w)), c.below_a_root);
  }
}

TEST(WindowsPaths, ClimbFromAFolderToTheRootOfItsDriveShareOrVolumeAndNoFurther) {
  using Above = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::string_view path;
    Above above;
  };
  const Above top = std::vector<std::string>{};  // nothing above: the path is its own top
  const Case cases[] = {
      {"a drive's folder", "C:\\a\\b", Above{{"C:\\a", "C:\\"}}},
      {"a drive's root", "C:\\", top},
      {"a drive's root with a second separator", "C:\\\\", top},
      {"forward slashes", "C:/a/b", Above{{"C:/a", "C:/"}}},
      {"a trailing separator", "C:\\a\\b\\", Above{{"C:\\a", "C:\\"}}},
      {"doubled separators", "C:\\a\\\\b", Above{{"C:\\a", "C:\\"}}},
      {"a share's folder", "\\\\server\\share\\a\\b", Above{{"\\\\server\\share\\a", "\\\\server\\share\\"}}},
      {"a folder at the top of a share", "\\\\server\\share\\a", Above{{"\\\\server\\share\\"}}},
      {"a share's root", "\\\\server\\share", top},
      {"a share's root with its separator", "\\\\server\\share\\", top},
      {"a share in forward slashes", "//server/share/a/b", Above{{"//server/share/a", "//server/share/"}}},
      {"a server named like a device", "\\\\.x\\share\\y", Above{{"\\\\.x\\share\\"}}},
      {"a server alone", "\\\\server", top},
      {"a share's device path", "\\\\?\\UNC\\server\\share\\a", Above{{"\\\\?\\UNC\\server\\share\\"}}},
      {"a share's device path, deeper", "\\\\?\\unc\\server\\share\\a\\b",
       Above{{"\\\\?\\unc\\server\\share\\a", "\\\\?\\unc\\server\\share\\"}}},
      {"a share's root as a device path", "\\\\?\\UNC\\server\\share\\", top},
      {"a drive's device path", "\\\\?\\C:\\a\\b", Above{{"\\\\?\\C:\\a", "\\\\?\\C:\\"}}},
      {"a drive's root as a device path", "\\\\?\\C:\\", top},
      {"a volume itself", "\\\\?\\C:", top},
      {"a volume by its name", "\\\\?\\Volume{5e0b}\\a\\b", Above{{"\\\\?\\Volume{5e0b}\\a", "\\\\?\\Volume{5e0b}\\"}}},
      {"a drive through the device namespace", "\\\\.\\C:\\a", Above{{"\\\\.\\C:\\"}}},
      {"another device", "\\\\.\\pipe\\x", Above{{"\\\\.\\pipe\\"}}},
      {"a folder named with dots", "C:\\a.b\\...x\\c", Above{{"C:\\a.b\\...x", "C:\\a.b", "C:\\"}}},
      {"a name \"..\"", "C:\\a\\..\\b", std::nullopt},
      {"a name \".\"", "\\\\?\\C:\\.\\a", std::nullopt},
      {"a relative path", "a\\b", std::nullopt},
      {"a path below the current folder of a drive", "C:a\\b", std::nullopt},
      {"a path below the root of the current drive", "\\a\\b", std::nullopt},
      {"an empty path", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(folders_above_windows_path(c.path), c.above);
    // The wide text of a Windows path climbs the same.
    std::optional<std::vector<std::wstring>> wide_above;
    if (c.above) {
      wide_above.emplace();
      for (const std::string& folder : *c.above) wide_above->push_back(wide(folder));
    }
    const std::wstring w = wide(c.path);
    EXPECT_EQ(folders_above_windows_path(std::wstring_view(w)), wide_above);
  }
}

// Absolute on Windows and elsewhere, and below a root on each.
struct SystemCase {
  std::string_view path;
  bool absolute_on_windows;
  bool below_on_windows;
  bool absolute_elsewhere;
  bool below_elsewhere;
};

constexpr SystemCase kSystemCases[] = {
    {"C:\\x", true, true, false, false},
    {"C:/x", true, true, false, false},
    {"C:\\", true, false, false, false},
    {"\\\\server\\share\\x", true, true, false, false},
    {"\\\\server\\share", true, false, false, false},
    {"\\\\?\\C:\\x", true, true, false, false},
    {"\\\\?\\C:\\", true, false, false, false},
    {"\\\\.\\x", true, false, false, false},
    {"/x", false, false, true, true},
    {"/", false, false, true, false},
    {"\\x", false, false, false, false},
    {"C:x", false, false, false, false},
    {"x", false, false, false, false},
    {"", false, false, false, false},
};

TEST(SystemPaths, FollowTheRulesOfTheSystemTheProgramRunsOn) {
  for (const SystemCase& c : kSystemCases) {
    SCOPED_TRACE(c.path);
    const fs::path path = path_from_utf8(c.path);
    EXPECT_EQ(is_absolute_path(path), kWindowsPaths ? c.absolute_on_windows : c.absolute_elsewhere);
    EXPECT_EQ(is_below_a_root(path), kWindowsPaths ? c.below_on_windows : c.below_elsewhere);
  }
}

TEST(EnvFolder, TakesEveryAbsoluteFolderOfThisSystemAndNothingElse) {
  const std::string_view below[] = {"Microsoft", "Windows"};
  for (const SystemCase& c : kSystemCases) {
    SCOPED_TRACE(c.path);
    testing::FakeEnvironment env;
    env.set("FOLDER", std::string(c.path));
    const bool absolute = kWindowsPaths ? c.absolute_on_windows : c.absolute_elsewhere;
    const auto folder = tools::env_folder(env, "FOLDER", below);
    if (absolute) {
      EXPECT_EQ(folder, path_from_utf8(c.path) / "Microsoft" / "Windows");
    } else {
      EXPECT_EQ(folder, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tt::text
