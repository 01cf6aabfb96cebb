#include "tt/platform/system_errors.hpp"

#include <fmt/format.h>

namespace tt::platform {

std::string os_error_text(const SystemErrors& errors, WinError code) {
  return fmt::format("{} (os error {})", errors.message(code), code);
}

}  // namespace tt::platform
