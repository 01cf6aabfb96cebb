#include "tt/macros/engine.hpp"

#include <fmt/format.h>

#include <system_error>

#include "tt/consent/confirm.hpp"
#include "tt/macros/worker.hpp"

namespace tt::macros {
namespace {

using namespace std::chrono_literals;

// A quit message that could not be posted is tried again this often; meanwhile the
// hook loop wakes on the stop flag by itself within its wake period.
constexpr int kQuitAttempts = 20;
constexpr auto kQuitRetry = 10ms;

// Sets stop, tells a live hook thread to quit and waits for it. A hook thread that has
// ended (after F9) gets no quit message: its id may belong to another thread by now.
void end_engine(MacroEngine& engine, platform::InputHooks& hooks) {
  engine.shared->stop.store(true);
  if (!engine.hook_thread.joinable()) return;
  for (int attempt = 1; !engine.hook_start->has_ended(); ++attempt) {
    if (hooks.post_quit(engine.hook_thread_id) || attempt == kQuitAttempts) break;
    std::this_thread::sleep_for(kQuitRetry);
  }
  engine.hook_thread.join();
}

}  // namespace

Result<std::thread> SystemThreadStarter::start(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body), &tuning = tuning_] {
      tuning.name_current_thread(name.c_str());
      body();
    });
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
}

MacroControl::~MacroControl() {
  stop_macros_before_exit(*this, 5s);
  const Lock lock(mutex_);
  for (auto& late : abandoned_) late.thread.join();
}

std::optional<MacroEngine>& MacroControl::slot(const Lock& held) {
  (void)held;
  return engine_;
}

void MacroControl::abandon(std::thread thread, std::shared_ptr<HookStart> start, const Lock& held) {
  (void)held;
  // A hook thread that reports too late finds its start abandoned and ends by itself;
  // it is joined once it has, here or when the engine slot goes.
  std::erase_if(abandoned_, [](Abandoned& late) {
    if (!late.start->has_ended()) return false;
    late.thread.join();
    return true;
  });
  abandoned_.push_back({std::move(thread), std::move(start)});
}

std::string macro_consent_text(std::size_t count, std::string_view site) {
  return fmt::format(
      "Start {} keyboard macro{} from {}?\n\nThey send key presses while you hold their keys. F8 pauses, F9 stops "
      "them.",
      count, count == 1 ? "" : "s", site);
}

Result<MacroStatus> start_macros(MacroControl& control, const Plan& plan, consent::PromptLock& prompt_lock,
                                 std::string_view site) {
  if (auto problem = validate_macros(plan.macros)) return fail(std::move(*problem));
  if (macro_status(control).running) {
    // A running engine is replaced unasked; whether it still runs is decided under the
    // engine lock, so a plan never starts unasked right after the user stopped one.
    auto replaced = start_macro_engine(control, plan.macros, true);
    if (!replaced) return fail(std::move(replaced.error()));
    if (*replaced) return **replaced;
  }
  // The prompt lock goes as soon as the box is answered: it is never held with the
  // engine lock.
  if (auto agreed = consent::ask(prompt_lock, control.services().boxes, macro_consent_text(plan.macros.size(), site));
      !agreed) {
    return fail(std::move(agreed.error()));
  }
  auto started = start_macro_engine(control, plan.macros);
  if (!started) return fail(std::move(started.error()));
  return **started;
}

Result<std::optional<MacroStatus>> start_macro_engine(MacroControl& control, const std::vector<Macro>& macros,
                                                      bool only_replacing) {
  if (auto problem = validate_macros(macros)) return fail(std::move(*problem));
  const EngineServices& s = control.services();
  // Built here, on the requesting thread, so no timed action ever builds it.
  const ScanCodeTable& scans = s.scan_codes.table(s.input);

  const auto lock = control.lock_macro_engine();
  std::optional<MacroEngine>& slot = control.slot(lock);
  if (only_replacing && !(slot && !slot->shared->stop.load())) return std::optional<MacroStatus>{};
  stop_macro_engine(control, lock);

  MacroSetup setup = make_macro_shared(macros, MacroIo{s.timing, s.input, s.tuning, scans});
  auto report = std::make_shared<HookStart>();
  auto hook = s.threads.start("nolvo-macro-hook", [report, shared = setup.shared, &hooks = s.hooks] {
    input_hook_thread(report, shared, hooks);
  });
  if (!hook) return fail(std::move(hook.error()));

  auto thread_id = report->wait(s.report_limit);
  if (!thread_id) {
    setup.shared->stop.store(true);
    if (report->abandoned() && !report->has_ended()) {
      control.abandon(std::move(*hook), report, lock);
    } else {
      hook->join();  // it reported its failure and is ending
    }
    return fail(std::move(thread_id.error()));
  }
  MacroEngine engine{setup.shared, std::move(*hook), report, *thread_id};

  for (std::size_t i = 0; i < macros.size(); ++i) {
    setup.shared->live_workers.fetch_add(1);
    auto worker = s.threads.start(
        fmt::format("nolvo-macro-{}", i),
        [i, macro = macros[i], receiver = std::move(setup.receivers[i]), shared = setup.shared]() mutable {
          macro_worker(i, std::move(macro), std::move(receiver), std::move(shared));
        });
    if (!worker) {
      setup.shared->live_workers.fetch_sub(1);
      // The hook thread and the workers already started end with the stop flag.
      end_engine(engine, s.hooks);
      return fail(std::move(worker.error()));
    }
    // Workers end by themselves once the engine stops; live_workers counts them.
    worker->detach();
  }
  slot = std::move(engine);
  return MacroStatus{true, false, static_cast<std::uint32_t>(macros.size())};
}

void stop_macro_engine(MacroControl& control, const MacroControl::Lock& held) {
  std::optional<MacroEngine>& slot = control.slot(held);
  if (!slot) return;
  MacroEngine engine = std::move(*slot);
  slot.reset();
  end_engine(engine, control.services().hooks);
}

void stop_macros(MacroControl& control) {
  const auto lock = control.lock_macro_engine();
  stop_macro_engine(control, lock);
}

MacroStatus macro_status(MacroControl& control) {
  const auto lock = control.lock_macro_engine();
  const std::optional<MacroEngine>& engine = control.slot(lock);
  if (!engine || engine->shared->stop.load()) return {};
  return {true, engine->shared->paused.load(), static_cast<std::uint32_t>(engine->shared->slots.size())};
}

void stop_macros_before_exit(MacroControl& control, std::chrono::nanoseconds limit) {
  std::shared_ptr<MacroShared> shared;
  {
    const auto lock = control.lock_macro_engine();
    if (const auto& engine = control.slot(lock)) shared = engine->shared;
    stop_macro_engine(control, lock);
  }
  if (!shared) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (shared->live_workers.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

MacroControl& process_macro_control(platform::Platform& platform) {
  struct Process {
    explicit Process(platform::Platform& p)
        : threads(p.thread_tuning),
          control(EngineServices{p.timing, p.input, p.thread_tuning, p.input_hooks, threads, process_scan_codes(),
                                 p.boxes}) {}
    SystemThreadStarter threads;
    MacroControl control;
  };
  static Process* const process = new Process(platform);
  return process->control;
}

}  // namespace tt::macros
