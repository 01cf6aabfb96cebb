#pragma once
#include <memory>

#include "tt/ops/setting_access.hpp"

namespace tt::ops {

// This PC's own settings: the registry, the active power plan and PowerShell, reached
// through the platform.
std::unique_ptr<SettingAccess> make_system_settings(platform::Platform& platform);

}  // namespace tt::ops
