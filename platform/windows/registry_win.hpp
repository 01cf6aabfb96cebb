#pragma once
// The Win32 registry, power management and child processes behind the platform
// interfaces: thin wrappers that hand Windows' own codes back.

#include "tt/platform/power.hpp"
#include "tt/platform/processes.hpp"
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

// CreateProcessW with CREATE_NO_WINDOW: standard input from the NUL device, both
// outputs through pipes read by two threads at once, only those three handles
// inherited by the child.
class Win32Launcher final : public ProcessLauncher {
 public:
  SysResult<ChildRun> run_hidden(const std::string& program, std::span<const std::string> args,
                                 std::span<const EnvVar> extra_env) override;
  SysResult<ChildRun> run_hidden_bounded(const std::string& program, std::span<const std::string> args,
                                         std::chrono::milliseconds limit) override;
};

}  // namespace tt::platform::windows
