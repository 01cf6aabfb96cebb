#pragma once
#include "tt/platform/system_restore.hpp"

namespace tt::platform {

// The wall clock, the same on every system.
class SystemClock final : public Clock {
 public:
  std::uint64_t unix_seconds() const override;
};

}  // namespace tt::platform
