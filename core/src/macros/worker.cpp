#include "tt/macros/worker.hpp"

#include <algorithm>
#include <limits>

namespace tt::macros {
namespace {

constexpr double kPollMs = 1;  // how often a holding action looks at its trigger
constexpr std::size_t kDragHalfCycle = 10;

enum Kind : std::size_t { kDragBounce, kDragHold, kDouble, kExtras, kInstant, kShotgun, kPickup };

std::optional<KeyId> resolve_optional(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return key_id_of(*name);
}

std::int32_t scaled(std::int32_t direction, std::int32_t px) {
  const std::int64_t v = std::int64_t{direction} * px;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Releases what an action still holds, however it ends.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(Injector& injector) : injector_(injector) {}
  ~ReleaseOnExit() { injector_.release_held(); }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  Injector& injector_;
};

class Action {
 public:
  Action(Injector& in, const MacroShared& shared, std::size_t slot, const ResolvedMacro& m)
      : in_(in), shared_(shared), slot_(slot), m_(m) {}

  void run() {
    switch (m_.kind) {
      case kDragBounce: drag_bounce(); break;
      case kDragHold: drag_hold(); break;
      case kDouble: double_tap(); break;
      case kExtras: extras(); break;
      case kInstant: repeat_tap(m_.key); break;
      case kShotgun: shotgun(); break;
      case kPickup:
        repeat_tap(m_.trigger);
        in_.send_input_event(m_.trigger, true);
        break;
      default: break;
    }
  }

 private:
  bool stopping() const { return in_.stopping(); }
  bool active() const { return trigger_active(shared_, slot_); }
  // The trigger still counts and the engine runs.
  bool go_on() const { return !stopping() && active(); }
  void press(KeyId k) { in_.send_input_event(k, false); }
  void release(KeyId k) { in_.send_input_event(k, true); }
  void wait(double ms) { in_.precise_wait(ms); }

  void drag_bounce() {
    in_.tap_optional_key(m_.sprint);
    wait(m_.speed);
    press(m_.key);
    wait(m_.speed);
    std::int32_t dx = m_.dx, dy = m_.dy;
    while (!stopping() && active()) {
      bool leave = false;
      for (std::size_t i = 0; i < kDragHalfCycle; ++i) {
        if (!go_on()) {
          leave = true;
          break;
        }
        in_.send_mouse_move(scaled(dx, m_.px), scaled(dy, m_.px));
        wait(m_.speed);
      }
      if (leave) break;
      dx = -dx;  // the next ten moves go the other way
      dy = -dy;
    }
    release(m_.key);
    in_.finish_with_pump(m_.pump);
  }

  void drag_hold() {
    in_.tap_optional_key(m_.sprint);
    wait(m_.speed);
    press(m_.key);
    while (go_on()) wait(kPollMs);
    release(m_.key);
    in_.finish_with_pump(m_.pump);
  }

  void double_tap() {
    in_.tap_optional_key(m_.sprint);
    while (go_on()) {
      in_.tap_key(m_.trigger, m_.hold, m_.gap);
      if (!go_on()) break;
      in_.tap_key(m_.key, m_.hold, m_.gap);
    }
    // Both go up even when they already are, so the game never keeps either down.
    release(m_.key);
    release(m_.trigger);
    in_.finish_with_pump(m_.pump);
  }

  void extras() {
    in_.tap_optional_key(m_.sprint);
    if (!m_.pump) return;
    while (go_on()) wait(kPollMs);
    in_.finish_with_pump(m_.pump);
  }

  // The first tap always happens; more follow while the trigger stays active.
  void repeat_tap(KeyId key) {
    in_.tap_key(key, m_.speed, m_.speed);
    while (go_on()) in_.tap_key(key, m_.speed, m_.speed);
  }

  // One pass per signal, whatever the trigger does meanwhile.
  void shotgun() {
    for (std::size_t i = 0; i < m_.key_count; ++i) {
      if (stopping()) return;
      in_.tap_key(m_.keys[i], m_.speed, m_.speed);
    }
  }

  Injector& in_;
  const MacroShared& shared_;
  std::size_t slot_;
  const ResolvedMacro& m_;
};

void work(std::size_t index, const Macro& macro, const TriggerReceiver& receiver, const MacroShared& shared) {
  shared.io.tuning.raise_to_time_critical();
  shared.io.tuning.join_games_task();
  const ResolvedMacro resolved = resolve_macro(macro);
  Injector injector(shared.stop, shared.io.timing, shared.io.input, shared.io.scans);
  injector.init_wait_timer();
  while (!shared.stop.load()) {
    const auto outcome = receiver.receive_for(kIdleWake);
    if (outcome == TriggerReceiver::Outcome::closed) return;
    if (outcome == TriggerReceiver::Outcome::signal) {
      run_action(injector, shared, index, resolved);
      // Presses made while the action ran do not start it again.
      while (receiver.try_receive()) {
      }
    }
  }
}

}  // namespace

ResolvedMacro resolve_macro(const Macro& macro) {
  ResolvedMacro r;
  r.kind = macro.index();
  r.trigger = key_id_of(macro_trigger(macro));
  std::visit(
      [&]<class M>(const M& m) {
        if constexpr (requires { m.select; }) r.key = key_id_of(m.select);
        if constexpr (requires { m.build; }) r.key = key_id_of(m.build);
        if constexpr (requires { m.sprint; }) r.sprint = resolve_optional(m.sprint);
        if constexpr (requires { m.pump; }) r.pump = resolve_optional(m.pump);
        if constexpr (requires { m.speed; }) r.speed = m.speed;
        if constexpr (std::is_same_v<M, Double>) {
          r.hold = m.hold;
          r.gap = m.gap;
        }
        if constexpr (std::is_same_v<M, DragBounce>) {
          r.dx = m.dx;
          r.dy = m.dy;
          r.px = m.px;
        }
        if constexpr (std::is_same_v<M, Shotgun>) {
          r.key_count = std::min(m.keys.size(), r.keys.size());
          for (std::size_t i = 0; i < r.key_count; ++i) r.keys[i] = key_id_of(m.keys[i]);
        }
      },
      macro);
  return r;
}

void run_action(Injector& injector, const MacroShared& shared, std::size_t slot, const ResolvedMacro& macro) {
  const ReleaseOnExit release(injector);
  Action(injector, shared, slot, macro).run();
}

void macro_worker(std::size_t index, Macro macro, TriggerReceiver receiver, std::shared_ptr<MacroShared> shared) {
  try {
    work(index, macro, receiver, *shared);
  } catch (...) {
    // A failed action has already released what it held; the worker just ends.
  }
  // Counted out last: whoever waits for the workers may then let the platform go.
  shared->live_workers.fetch_sub(1);
  shared->live_workers.notify_all();
}

}  // namespace tt::macros
