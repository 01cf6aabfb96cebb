#pragma once
// The one folder that holds every file the program keeps, and the Yes/No box in which
// the user consents to every change the program makes.

#include <filesystem>
#include <string_view>

#include "tt/platform/platform.hpp"

namespace tt::tweaks {

inline constexpr std::string_view kDataFolderName = "TarnvikTweaks";
inline constexpr std::string_view kConfirmCaption = "Tarnvik Rereva";
// MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST
inline constexpr std::uint32_t kConfirmStyle = platform::box::yes_no | platform::box::icon_warning |
                                               platform::box::set_foreground | platform::box::topmost;

// The ProgramData folder (read on every call), or `fallback` when the variable is unset
// or empty, with "TarnvikTweaks" appended. Never creates or checks anything.
std::filesystem::path data_dir(const platform::Environment& env, const std::filesystem::path& fallback);
inline std::filesystem::path data_dir(const platform::Platform& p) {
  return data_dir(p.env, p.program_data_fallback);
}

// Shows the topmost Yes/No warning box captioned "Tarnvik Rereva"; true only for Yes.
// A box that cannot be shown counts as No. Blocks until answered; never call it from
// the window's event loop.
bool confirm_dialog(platform::MessageBoxes& boxes, std::string_view text);

}  // namespace tt::tweaks
