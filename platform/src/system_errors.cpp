#include "tt/platform/system_errors.hpp"

#include <fmt/format.h>

namespace tt::platform {

std::string os_error_text(const SystemErrors& errors, WinError code) {
  return fmt::format("{} (os error {})", errors.message(code), code);
}

std::string hresult_error_text(const SystemErrors& errors, WinError code) {
  const std::uint32_t hresult = code == 0 || (code & 0x80000000u) ? code : (code & 0xFFFFu) | 0x80070000u;
  return fmt::format("{} (0x{:08X})", errors.message(code), hresult);
}

}  // namespace tt::platform
