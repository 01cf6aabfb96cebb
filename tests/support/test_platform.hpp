#pragma once
// A Platform for tests: scriptable fakes for the environment, boxes, elevation, restore
// points, clock, programs and child processes; Windows' error texts; the native files and crypto,
// with the data folder inside a temporary folder. A test hands in the registry and power
// management it needs, and any other part it wants in place of the fake or native one; a
// registry or power service left out fails every call with ERROR_NOT_SUPPORTED.

#include <memory>

#include "support/fake_processes.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "tt/platform/platform.hpp"
#include "tt/text/paths.hpp"

namespace tt::testing {

class NotSupported final : public platform::Registry, public platform::PowerManagement {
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

 private:
  static std::unexpected<platform::WinError> no() { return platform::sys_fail(kCode); }
};

class TestPlatform {
 public:
  // What the test hands in; null parts are left out.
  struct Parts {
    platform::Registry* registry = nullptr;
    platform::PowerManagement* power = nullptr;
    platform::FileSystem* files = nullptr;
    platform::ProcessLauncher* processes = nullptr;
    platform::MessageBoxes* boxes = nullptr;
    platform::SystemRestore* restore_points = nullptr;
    platform::Programs* programs = nullptr;
    platform::ProcessTable* process_table = nullptr;
    platform::TopWindows* windows = nullptr;
    platform::Machine* machine = nullptr;
    platform::FileTree* file_tree = nullptr;
    const platform::Crypto* crypto = nullptr;
    platform::Network* network = nullptr;
    platform::Reachability* reachability = nullptr;
  };

  TestPlatform() : TestPlatform(Parts{}) {}
  explicit TestPlatform(Parts parts)
      : platform{.env = env,
                 .files = parts.files ? *parts.files : native->platform().files,
                 .boxes = parts.boxes ? *parts.boxes : boxes,
                 .elevation = elevation,
                 .errors = errors,
                 .restore_points = parts.restore_points ? *parts.restore_points : restore_points,
                 .programs = parts.programs ? *parts.programs : programs,
                 .crypto = parts.crypto ? *parts.crypto : native->platform().crypto,
                 .registry = parts.registry ? *parts.registry : not_supported_,
                 .power = parts.power ? *parts.power : not_supported_,
                 .processes = parts.processes ? *parts.processes : launcher,
                 .process_table = parts.process_table ? *parts.process_table : process_table,
                 .windows = parts.windows ? *parts.windows : windows,
                 .machine = parts.machine ? *parts.machine : machine,
                 .file_tree = parts.file_tree ? *parts.file_tree : native->platform().file_tree,
                 .time = time,
                 .network = parts.network ? *parts.network : native->platform().network,
                 .input = input,
                 .timing = native->platform().timing,
                 .thread_tuning = native->platform().thread_tuning,
                 .input_hooks = native->platform().input_hooks,
                 .reachability = parts.reachability ? *parts.reachability : native->platform().reachability,
                 .program_data_fallback = dir.path(),
                 .program_files_fallback = dir.path() / "Program Files"} {
    env.set("ProgramData", text::path_to_exact_text(dir.path()));
  }
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  const platform::Platform& get() const { return platform; }
  std::filesystem::path data_dir() const { return dir.path() / "TarnvikTweaks"; }

  TempDir dir;
  FakeEnvironment env;
  ScriptedMessageBoxes boxes;
  FakeElevation elevation;
  FakePrograms programs;
  FakeRestore restore_points;
  FakeLauncher launcher;
  FakeProcessTable process_table;
  FakeWindows windows;
  FakeMachine machine;
  FakeTime time;
  // Windows' own texts on every system, so messages read the same in both builds.
  platform::WindowsErrorTexts errors;

 private:
  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
  NotSupported not_supported_;

 public:
  // What the program would have injected, on the native clock.
  platform::RecordingInput input{native->platform().timing, platform::us_keyboard_layout()};
  platform::Platform platform;
};

}  // namespace tt::testing
