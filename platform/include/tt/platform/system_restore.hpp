#pragma once
#include <cstdint>
#include <string_view>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

// System Restore's SRSetRestorePointW.
namespace restore_point {
inline constexpr std::uint32_t begin_system_change = 100;
inline constexpr std::uint32_t end_system_change = 101;
inline constexpr std::uint32_t modify_settings = 12;
}  // namespace restore_point

class SystemRestore {
 public:
  struct Status {
    bool ok = false;
    WinError status = 0;         // the failure's status code when !ok
    std::int64_t sequence = 0;   // the point's sequence number when ok
  };
  virtual ~SystemRestore() = default;
  // Starts (begin_system_change) or ends (end_system_change) a restore point. The
  // description is cut to the 255 characters the system keeps.
  virtual Status set_restore_point(std::uint32_t event_type, std::uint32_t point_type, std::int64_t sequence,
                                   std::string_view description) = 0;
};

}  // namespace tt::platform
