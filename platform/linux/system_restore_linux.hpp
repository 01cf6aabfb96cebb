#pragma once
#include <memory>

#include "state_file.hpp"
#include "tt/platform/system_restore.hpp"

namespace tt::platform::linux_backend {

struct RestoreState;

// System Restore of the stand-in: every restore point requested is recorded in
// restore-points.json in the state folder, a state file shared by every copy of the
// program as the registry's is. Whether System Protection is on is a setting kept in the
// same file ("protection": false answers like a PC where it is turned off). A file that
// cannot be read or does not parse is left alone, and every request fails (1392, "The
// file or directory is corrupted and unreadable.", for one that does not parse).
class StandInRestore final : public SystemRestore {
 public:
  explicit StandInRestore(StateFile file);
  ~StandInRestore() override;
  Status set_restore_point(std::uint32_t event_type, std::uint32_t point_type, std::int64_t sequence,
                           std::string_view description) override;

 private:
  std::unique_ptr<RestoreState> state_;
};

}  // namespace tt::platform::linux_backend
