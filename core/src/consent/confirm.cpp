#include "tt/consent/confirm.hpp"

namespace tt::consent {

bool confirm_dialog(platform::MessageBoxes& boxes, std::string_view text) {
  return boxes.show(text, kConfirmCaption, kConfirmStyle) == platform::box::yes;
}

Result<PromptLock::Held> ask(PromptLock& lock, platform::MessageBoxes& boxes, std::string_view text) {
  return ask(lock, boxes, [text] { return std::string(text); });
}

Result<PromptLock::Held> ask(PromptLock& lock, platform::MessageBoxes& boxes,
                             const std::function<std::string()>& text) {
  PromptLock::Held held = lock.try_take();
  if (!held.owns_lock()) return fail(std::string(kPromptBusy));
  if (!confirm_dialog(boxes, text())) return fail(std::string(kCancelled));
  return held;
}

}  // namespace tt::consent
