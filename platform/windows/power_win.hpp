#pragma once
// Windows power management behind the platform interface: a thin wrapper that hands
// Windows' own codes back.

#include "tt/platform/power.hpp"

namespace tt::platform::windows {

// powrprof, always with no root power key.
class Win32Power final : public PowerManagement {
 public:
  SysResult<Guid> get_active_scheme() override;
  SysResult<std::uint32_t> read_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                            bool ac) override;
  SysResult<void> write_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting, bool ac,
                                    std::uint32_t index) override;
  SysResult<void> set_active_scheme(const Guid& scheme) override;
};

}  // namespace tt::platform::windows
