#pragma once
// The macro engine as the agent drives it: starting a validated plan after the user's
// consent (or in place of the plan already running), stopping it, and its status. At
// most one engine runs: one hook thread and one worker thread per macro, sharing one
// MacroShared.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tt/consent/prompt_lock.hpp"
#include "tt/json/record.hpp"
#include "tt/macros/hook.hpp"
#include "tt/macros/plan.hpp"
#include "tt/macros/shared.hpp"
#include "tt/platform/desktop.hpp"
#include "tt/platform/hooks.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::macros {

struct MacroStatus {
  bool running = false;
  bool paused = false;
  std::uint32_t count = 0;
  friend bool operator==(const MacroStatus&, const MacroStatus&) = default;
};

// Starts the engine's named threads. The system's description of the error when a
// thread cannot be created.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  virtual Result<std::thread> start(std::string name, std::function<void()> body) = 0;
};

// std::thread, each thread naming itself first.
class SystemThreadStarter final : public ThreadStarter {
 public:
  explicit SystemThreadStarter(platform::ThreadTuning& tuning) : tuning_(tuning) {}
  Result<std::thread> start(std::string name, std::function<void()> body) override;

 private:
  platform::ThreadTuning& tuning_;
};

// What the engine runs with. Every piece must outlive the engine's threads: the
// program's own live as long as the process.
struct EngineServices {
  platform::Timing& timing;
  platform::Input& input;
  platform::ThreadTuning& tuning;
  platform::InputHooks& hooks;
  ThreadStarter& threads;
  ScanCodes& scan_codes;
  platform::MessageBoxes& boxes;
  // How long a start waits for the hook thread's report.
  std::chrono::nanoseconds report_limit = std::chrono::seconds(5);
};

// The running engine as the agent keeps it.
struct MacroEngine {
  std::shared_ptr<MacroShared> shared;
  std::thread hook_thread;
  std::shared_ptr<HookStart> hook_start;  // tells whether the hook thread has ended
  std::uint32_t hook_thread_id = 0;
};

// The engine slot: one per process in the program, one per test in the tests.
class MacroControl {
 public:
  explicit MacroControl(EngineServices services) : services_(services) {}
  ~MacroControl();
  MacroControl(const MacroControl&) = delete;
  MacroControl& operator=(const MacroControl&) = delete;

  using Lock = std::unique_lock<std::mutex>;
  // Serialises start, stop and status.
  [[nodiscard]] Lock lock_macro_engine() { return Lock(mutex_); }
  // The slot, for whoever holds the lock.
  std::optional<MacroEngine>& slot(const Lock& held);

  const EngineServices& services() const { return services_; }

  // Keeps a hook thread whose start gave up waiting for it, until it has ended.
  void abandon(std::thread thread, std::shared_ptr<HookStart> start, const Lock& held);

 private:
  struct Abandoned {
    std::thread thread;
    std::shared_ptr<HookStart> start;
  };
  EngineServices services_;
  std::mutex mutex_;
  std::optional<MacroEngine> engine_;
  std::vector<Abandoned> abandoned_;
};

// Starts a valid plan: in place of the running engine unasked, otherwise after the
// user's Yes in a box naming `site` as the requester, shown under the prompt lock.
Result<MacroStatus> start_macros(MacroControl& control, const Plan& plan, consent::PromptLock& prompt_lock,
                                 std::string_view site);

// The box text that asks to start `count` macros for `site`.
std::string macro_consent_text(std::size_t count, std::string_view site);

// Stops whatever runs and starts `macros`. With `only_replacing` set, it starts only in
// place of an engine that is running when it holds the engine lock, and otherwise
// gives back nothing, changing nothing, so the caller asks the user first.
Result<std::optional<MacroStatus>> start_macro_engine(MacroControl& control, const std::vector<Macro>& macros,
                                                      bool only_replacing = false);

// Stops the engine in the locked slot, if any, and waits for its hook thread to end.
void stop_macro_engine(MacroControl& control, const MacroControl::Lock& held);
// The work of the stop route.
void stop_macros(MacroControl& control);
// The work of the status route.
MacroStatus macro_status(MacroControl& control);

// Stops the macros as the program ends, and waits up to `limit` for the workers to send
// the releases of whatever they hold down: Windows does not lift keys that an ended
// program pressed.
void stop_macros_before_exit(MacroControl& control, std::chrono::nanoseconds limit);

// How long the program waits at exit for the workers' releases.
inline constexpr std::chrono::milliseconds kExitReleaseLimit{200};

// The process's engine slot, built on first use from the program's platform, which
// must live as long as the process. It is never destroyed: detached workers may use
// it until the process ends.
MacroControl& process_macro_control(platform::Platform& platform);

}  // namespace tt::macros

namespace tt::json {
template <>
struct Record<macros::MacroStatus> {
  using T = macros::MacroStatus;
  static constexpr std::string_view name = "MacroStatus";
  static constexpr auto fields =
      std::make_tuple(required("running", &T::running), required("paused", &T::paused), required("count", &T::count));
};
}  // namespace tt::json
