#pragma once
// One worker thread per macro of a running plan: it sleeps until the hook signals that
// its trigger went down, then runs the macro's action once, a short timed sequence of
// injected events that for most kinds repeats while the trigger stays active.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "tt/macros/inject.hpp"
#include "tt/macros/keys.hpp"
#include "tt/macros/plan.hpp"
#include "tt/macros/shared.hpp"

namespace tt::macros {

// A macro with every key name resolved, once per worker, so the timed loops neither
// allocate nor parse.
struct ResolvedMacro {
  std::size_t kind = 0;  // the Macro's alternative index
  KeyId trigger;
  KeyId key;  // select (DragBounce, DragHold, Double) or build (Instant)
  std::optional<KeyId> sprint, pump;
  std::array<KeyId, kMaxShotgunKeys> keys{};
  std::size_t key_count = 0;
  std::int32_t dx = 0, dy = 0, px = 0;
  double speed = 0, hold = 0, gap = 0;
};

// Resolves a validated macro; an unknown name is a broken invariant (key_id_of).
ResolvedMacro resolve_macro(const Macro& macro);

// Runs the action of macro `slot` once, on the calling thread. Whatever ends it, its own
// steps, a stop or a failure, no key or button it pressed is left down.
void run_action(Injector& injector, const MacroShared& shared, std::size_t slot, const ResolvedMacro& macro);

// How long an idle worker waits for a signal before it looks at the stop flag again.
inline constexpr std::chrono::milliseconds kIdleWake{100};

// The body of worker `index`: raises its own priority, joins the "Games" scheduler
// task, makes its wait timer, then runs the action once per signal until the engine
// stops or the channel closes. Counts itself out of `live_workers` as its last step.
void macro_worker(std::size_t index, Macro macro, TriggerReceiver receiver, std::shared_ptr<MacroShared> shared);

}  // namespace tt::macros
