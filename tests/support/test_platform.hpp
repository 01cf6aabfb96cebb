#pragma once
// A Platform for tests: scriptable fakes for the environment, boxes and elevation,
// Windows' error texts, and the registry, power management, files and child processes
// the test hands in. A service left out fails every call with ERROR_NOT_SUPPORTED,
// except child processes: those go to the scriptable `launcher`.

#include <memory>

#include "support/fakes.hpp"
#include "tt/platform/platform.hpp"

namespace tt::testing {

class NotSupported final : public platform::Registry, public platform::PowerManagement, public platform::FileSystem {
 public:
  static constexpr platform::WinError kCode = 50;
  using Key = std::unique_ptr<platform::RegKey>;

  platform::SysResult<Key> open_key(platform::RegRoot, std::u16string_view, std::uint32_t) override { return no(); }
  platform::SysResult<Key> create_key(platform::RegRoot, std::u16string_view, std::uint32_t) override { return no(); }
  platform::SysResult<platform::Guid> get_active_scheme() override { return no(); }
  platform::SysResult<std::uint32_t> read_value_index(const platform::Guid&, const platform::Guid&,
                                                      const platform::Guid&, bool) override {
    return no();
  }
  platform::SysResult<void> write_value_index(const platform::Guid&, const platform::Guid&, const platform::Guid&,
                                              bool, std::uint32_t) override {
    return no();
  }
  platform::SysResult<void> set_active_scheme(const platform::Guid&) override { return no(); }
  platform::SysResult<std::string> read_file(const std::filesystem::path&) override { return no(); }
  platform::SysResult<void> create_directories(const std::filesystem::path&) override { return no(); }
  platform::SysResult<void> write_file(const std::filesystem::path&, std::string_view) override { return no(); }
  platform::SysResult<void> replace_file(const std::filesystem::path&, const std::filesystem::path&) override {
    return no();
  }
  platform::SysResult<void> remove_file(const std::filesystem::path&) override { return no(); }

 private:
  static std::unexpected<platform::WinError> no() { return platform::sys_fail(kCode); }
};

class TestPlatform {
 public:
  // What the test hands in; null parts are left out.
  struct Parts {
    platform::Registry* registry;
    platform::PowerManagement* power;
    platform::FileSystem* files;
    platform::ProcessLauncher* processes;
  };

  TestPlatform() : TestPlatform(Parts{}) {}
  explicit TestPlatform(Parts parts)
      : platform_{env,
                  parts.files ? *parts.files : not_supported_,
                  boxes,
                  elevation,
                  errors,
                  parts.registry ? *parts.registry : not_supported_,
                  parts.power ? *parts.power : not_supported_,
                  parts.processes ? *parts.processes : launcher,
                  std::filesystem::path("C:\\ProgramData")} {}
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  const platform::Platform& get() const { return platform_; }

  FakeEnvironment env;
  ScriptedMessageBoxes boxes;
  FakeElevation elevation;
  platform::WindowsErrorTexts errors;
  FakeLauncher launcher;

 private:
  NotSupported not_supported_;
  platform::Platform platform_;
};

}  // namespace tt::testing
