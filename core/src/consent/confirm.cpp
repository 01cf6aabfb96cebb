#include "tt/consent/confirm.hpp"

namespace tt::consent {

bool confirm_dialog(platform::MessageBoxes& boxes, std::string_view text) {
  return boxes.show(text, kConfirmCaption, kConfirmStyle) == platform::box::yes;
}

}  // namespace tt::consent
