#pragma once
// The Win32 registry behind the platform interface: a thin wrapper that hands
// Windows' own codes back.

#include "tt/platform/registry.hpp"

namespace tt::platform::windows {

// advapi32's registry. Every key handle is closed when its RegKey is destroyed.
class Win32Registry final : public Registry {
 public:
  SysResult<std::unique_ptr<RegKey>> open_key(RegRoot root, std::u16string_view path,
                                              std::uint32_t access) override;
  SysResult<std::unique_ptr<RegKey>> create_key(RegRoot root, std::u16string_view path,
                                                std::uint32_t access) override;
};

}  // namespace tt::platform::windows
