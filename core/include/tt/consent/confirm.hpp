#pragma once
// The Yes/No box in which the user consents to every change the program makes on
// request.

#include <cstdint>
#include <string_view>

#include "tt/platform/platform.hpp"

namespace tt::consent {

inline constexpr std::string_view kConfirmCaption = "Tarnvik Rereva";
// MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST
inline constexpr std::uint32_t kConfirmStyle = platform::box::yes_no | platform::box::icon_warning |
                                               platform::box::set_foreground | platform::box::topmost;

// Shows the topmost Yes/No warning box captioned "Tarnvik Rereva"; true only for Yes.
// A box that cannot be shown counts as No. Blocks until answered; never call it from
// the window's event loop.
bool confirm_dialog(platform::MessageBoxes& boxes, std::string_view text);

}  // namespace tt::consent
