#pragma once
#include <filesystem>
#include <mutex>

#include "tt/platform/system_restore.hpp"

namespace tt::platform::linux_backend {

// System Restore of the stand-in: every restore point requested is recorded in
// restore-points.json in the state folder. Whether System Protection is on is a
// setting kept in the same file ("protection": false answers like a PC where it is
// turned off).
class StandInRestore final : public SystemRestore {
 public:
  explicit StandInRestore(std::filesystem::path file) : file_(std::move(file)) {}
  Status set_restore_point(std::uint32_t event_type, std::uint32_t point_type, std::int64_t sequence,
                           std::string_view description) override;

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace tt::platform::linux_backend
