#pragma once
// The one folder that holds every file the program keeps.

#include <filesystem>
#include <string_view>

#include "tt/platform/platform.hpp"

namespace tt::tweaks {

inline constexpr std::string_view kDataFolderName = "TarnvikTweaks";

// The ProgramData folder (read on every call), or `fallback` when the variable is unset
// or empty, with "TarnvikTweaks" appended. Never creates or checks anything.
std::filesystem::path data_dir(const platform::Environment& env, const std::filesystem::path& fallback);
inline std::filesystem::path data_dir(const platform::Platform& p) {
  return data_dir(p.env, p.program_data_fallback);
}

}  // namespace tt::tweaks
