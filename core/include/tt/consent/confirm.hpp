#pragma once
// The Yes/No box in which the user consents to every change the program makes on
// request, and the one way an agent request asks in it: under the prompt lock.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tt/consent/prompt_lock.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::consent {

inline constexpr std::string_view kConfirmCaption = "Tarnvik Rereva";
// MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST
inline constexpr std::uint32_t kConfirmStyle = platform::box::yes_no | platform::box::icon_warning |
                                               platform::box::set_foreground | platform::box::topmost;

// Shows the topmost Yes/No warning box captioned "Tarnvik Rereva"; true only for Yes.
// A box that cannot be shown counts as No. Blocks until answered; never call it from
// the window's event loop.
bool confirm_dialog(platform::MessageBoxes& boxes, std::string_view text);

// What a request answers when the user did not say Yes.
inline constexpr std::string_view kCancelled = "Cancelled";

// Asks for an agent request, one box at a time: takes the prompt lock without waiting
// (kPromptBusy while another request's box is open), shows `text`, and for a Yes gives
// the lock back still held, so the caller decides how long its work keeps other boxes
// away; "Cancelled" for anything else.
Result<PromptLock::Held> ask(PromptLock& lock, platform::MessageBoxes& boxes, std::string_view text);
// The same with a text gathered once the lock is held: a text that takes long to
// gather (the cleaner's scan) never lets another request's box open meanwhile.
Result<PromptLock::Held> ask(PromptLock& lock, platform::MessageBoxes& boxes,
                             const std::function<std::string()>& text);

// What a request did once the user agreed, with the prompt lock taken for its box still
// held: the caller finishes with it (writes its reply) before the lock goes, so no
// other box opens first. The lock is empty when nothing needed asking.
template <class T>
struct Consented {
  T value;
  PromptLock::Held prompt;
};

}  // namespace tt::consent
