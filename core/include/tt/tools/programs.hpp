#pragma once
// Program names as the tools that list and close programs use them: the normal form of
// an executable's file name, the built-in tables of programs that are never closed,
// and the user's own list of protected programs, kept in protected-apps.json.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::tools {

// Windows' own processes, games' anti-cheat services, this program and its kin, and
// the web view: never closed, not even by the window's force-close command.
extern const std::array<std::string_view, 33> builtin_protected_programs;
// Programs that run in the background for the user's sake (voice chat, drivers'
// helpers, security software, parts of the shell): never closed from the web.
extern const std::array<std::string_view, 47> builtin_background_programs;

inline constexpr std::string_view kProtectedAppsFile = "protected-apps.json";
// How many names the user's list keeps.
inline constexpr std::size_t kMaxProtectedApps = 200;

// Trimmed of Unicode white space and ASCII lower-cased, when that is a valid program
// name: 5 to 64 bytes, ending in ".exe", of ASCII letters, digits, spaces, "-", "."
// and "_" only.
std::optional<std::string> normalize_program_name(std::string_view name);

// Whether the name is a row of either built-in table or an entry of the user's list,
// compared byte for byte (callers pass names already in normal form or lower-cased).
bool is_protected_program(std::string_view name, std::span<const std::string> user_list);

std::filesystem::path protected_apps_path(const platform::Platform& p);

// The user's list as the file holds it, its invalid names dropped; empty when there is
// no file or it is blank. A file that cannot be read, or is not a JSON array of texts,
// fails with "Couldn't read your protected apps: {}": the list it stands for may hold
// any name, so it is never taken for an empty one.
Result<std::vector<std::string>> load_protected_apps(const platform::Platform& p);

// Replaces the user's whole list with the valid ones of `names`, sorted and without
// duplicates, at most 200, and returns the list stored. Fails with the system error
// ("{} (os error {})") when the file cannot be written; the old list then stands.
Result<std::vector<std::string>> replace_protected_apps(const platform::Platform& p,
                                                        std::span<const std::string> names);

}  // namespace tt::tools
