#include "tt/macros/hook.hpp"

#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "tt/macros/inject.hpp"

namespace tt::macros {
namespace {

namespace msg = platform::hook_msg;

struct MouseKey {
  bool known = false;
  KeyId key;
  bool press = false;
};

MouseKey mouse_key(std::uint32_t message, std::uint32_t mouse_data) {
  const auto high = static_cast<std::uint16_t>(mouse_data >> 16);
  const std::uint8_t x_button = high == 2 ? 4 : 3;
  switch (message) {
    case msg::left_down: return {true, KeyId::button(0), true};
    case msg::left_up: return {true, KeyId::button(0), false};
    case msg::right_down: return {true, KeyId::button(1), true};
    case msg::right_up: return {true, KeyId::button(1), false};
    case msg::middle_down: return {true, KeyId::button(2), true};
    case msg::middle_up: return {true, KeyId::button(2), false};
    // A notch with no delta counts as one down.
    case msg::wheel: return {true, KeyId::wheel(static_cast<std::int16_t>(high) > 0 ? kWheelUp : kWheelDown), true};
    case msg::x_down: return {true, KeyId::button(x_button), true};
    case msg::x_up: return {true, KeyId::button(x_button), false};
    default: return {};
  }
}

bool is_own(std::uint64_t extra_info) { return extra_info == std::uint64_t{kEngineTag}; }

// The virtual-key code by which the system knows a key or mouse button, if any.
std::optional<std::uint8_t> system_key(KeyId key) {
  // VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2.
  static constexpr std::uint8_t kButtonVk[] = {0x01, 0x02, 0x04, 0x05, 0x06};
  switch (key.kind()) {
    case KeyKind::keyboard:
      if (key.vk() <= 0xFF) return static_cast<std::uint8_t>(key.vk());
      return std::nullopt;
    case KeyKind::mouse_button:
      if (key.index() < std::size(kButtonVk)) return kButtonVk[key.index()];
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::atomic<HookSlot*> g_slot{nullptr};
std::mutex g_slot_mutex;
// Slots replaced by tests stay alive: a procedure may still hold a reference.
std::vector<std::unique_ptr<HookSlot>>& all_slots() {
  static std::vector<std::unique_ptr<HookSlot>> slots;
  return slots;
}

}  // namespace

void HookSlot::publish(std::shared_ptr<MacroShared> shared, platform::InputHooks& hooks) {
  // A key let through, or pressed by the engine, and released while no hook of this
  // slot was there to see the release is up again: its next press is a new one. One the
  // engine's own press still holds down stays the engine's. A release seen before is
  // forgotten: a press may have gone by unseen since, on its way to the system. Read
  // before the lock is taken: the slot's lock is never held while waiting on anything
  // else.
  std::array<bool, kVirtualKeys> down{};
  for (std::size_t vk = 0; vk < down.size(); ++vk) down[vk] = hooks.is_key_down(static_cast<std::uint8_t>(vk));
  std::shared_ptr<MacroShared> before;
  {
    const std::lock_guard lock(mutex_);
    before = std::exchange(shared_, std::move(shared));
    hooks_.store(&hooks);
    for (std::size_t vk = 0; vk < keys_.size(); ++vk) {
      const Press seen = keys_[vk];
      if (seen == Press::released || (!down[vk] && (seen == Press::passed || seen == Press::own))) {
        keys_[vk] = Press::none;
      }
    }
  }
  // The replaced state is let go outside the lock.
}

void HookSlot::retire(const MacroShared* shared) {
  std::shared_ptr<MacroShared> own;
  const std::lock_guard lock(mutex_);
  if (shared_.get() != shared) return;
  own = std::move(shared_);
  hooks_.store(nullptr);
}

std::shared_ptr<MacroShared> HookSlot::current() const {
  const std::lock_guard lock(mutex_);
  return shared_;
}

bool HookSlot::dispatch(KeyId key, bool press) {
  const std::optional<std::uint8_t> vk = system_key(key);
  // Inside the hook the system's view is the key's state before this event.
  platform::InputHooks* const system = hooks_.load();
  const bool system_holds_down = vk && system != nullptr && system->is_key_down(*vk);
  const std::lock_guard lock(mutex_);
  if (key.is_wheel()) {
    // A notch has no release: it is judged on its own.
    if (!shared_) return false;
    MacroShared& shared = *shared_;
    for (MacroSlot& slot : shared.slots) {
      if (slot.trigger != key) continue;
      if (shared.paused.load()) return false;
      slot.last_wheel_ms.store(elapsed_ms(shared, shared.io.timing.now()));
      slot.sender.try_send();
      return slot.block;
    }
    return false;
  }
  Press* pending = vk ? &keys_[*vk] : nullptr;
  const Press before = pending != nullptr ? *pending : Press::none;
  // After a release this hook saw, or the engine's own press of a key the system held
  // up, the system holds the key down only for another's press: this press is a new one.
  const bool down_for_another = before == Press::released || before == Press::own;
  if (press && (before == Press::passed || (system_holds_down && !down_for_another))) {
    // An auto-repeat of a press the system saw belongs to that press, whichever engine
    // (if any) was in the slot when it came. A press this hook swallowed stays
    // swallowed: the system then holds the key down for another's press.
    if (pending != nullptr && before == Press::none) *pending = Press::passed;
    return false;
  }
  bool swallow = false;
  if (shared_) {
    swallow = press ? engine_press(*shared_, key)
                    : engine_release(*shared_, key, before == Press::swallowed && !system_holds_down);
  }
  if (pending != nullptr) *pending = !press ? Press::released : swallow ? Press::swallowed : Press::passed;
  return swallow;
}

void HookSlot::own_event(KeyId key, bool press) {
  const std::optional<std::uint8_t> vk = system_key(key);
  platform::InputHooks* const system = hooks_.load();
  // While no engine is published the system's view is not read, and the record stands.
  if (!vk || system == nullptr) return;
  const bool system_holds_down = system->is_key_down(*vk);
  const std::lock_guard lock(mutex_);
  Press& seen = keys_[*vk];
  if (press) {
    // A key the system holds down already is down for an earlier press, and a press
    // this hook judged keeps its record: its auto-repeats stay auto-repeats.
    if (!system_holds_down && (seen == Press::none || seen == Press::released)) seen = Press::own;
  } else if (seen == Press::own) {
    seen = Press::none;
  }
}

bool HookSlot::engine_press(MacroShared& shared, KeyId key) {
  if (key == KeyId::keyboard(kVkF9)) {
    shared.stop.store(true);
    if (platform::InputHooks* hooks = hooks_.load()) hooks->post_quit_message();
    return true;
  }
  if (key == KeyId::keyboard(kVkF8)) {
    // Every press that reaches here flips, the auto-repeats of a swallowed F8 too.
    bool was = shared.paused.load();
    while (!shared.paused.compare_exchange_weak(was, !was)) {
    }
    return true;
  }
  for (MacroSlot& slot : shared.slots) {
    if (slot.trigger != key) continue;
    if (shared.paused.load()) return false;
    if (!slot.held.exchange(true)) slot.sender.try_send();
    return slot.block;
  }
  return false;
}

bool HookSlot::engine_release(MacroShared& shared, KeyId key, bool press_swallowed) {
  if (key == KeyId::keyboard(kVkF8) || key == KeyId::keyboard(kVkF9)) return press_swallowed;
  for (MacroSlot& slot : shared.slots) {
    if (slot.trigger != key) continue;
    slot.held.store(false);
    return press_swallowed && !shared.paused.load() && slot.block;
  }
  return false;
}

HookSlot& process_hook_slot() {
  if (HookSlot* slot = g_slot.load(std::memory_order_acquire)) return *slot;
  const std::lock_guard lock(g_slot_mutex);
  if (g_slot.load() == nullptr) {
    all_slots().push_back(std::make_unique<HookSlot>());
    g_slot.store(all_slots().back().get(), std::memory_order_release);
  }
  return *g_slot.load();
}

void reset_process_hook_slot() {
  const std::lock_guard lock(g_slot_mutex);
  all_slots().push_back(std::make_unique<HookSlot>());
  g_slot.store(all_slots().back().get(), std::memory_order_release);
}

bool dispatch_hook_event(KeyId key, bool press) { return process_hook_slot().dispatch(key, press); }

std::intptr_t keyboard_hook_proc(int code, std::uint32_t message, const platform::KeyboardHookEvent& event,
                                 const platform::NextHook& next) {
  if (code == platform::kHookAction) {
    const bool press = message == msg::key_down || message == msg::sys_key_down;
    const KeyId key = KeyId::keyboard(static_cast<std::uint16_t>(event.vk_code));
    if (is_own(event.extra_info)) {
      process_hook_slot().own_event(key, press);
    } else if (dispatch_hook_event(key, press)) {
      return 1;
    }
  }
  return next.call();
}

std::intptr_t mouse_hook_proc(int code, std::uint32_t message, const platform::MouseHookEvent& event,
                              const platform::NextHook& next) {
  if (code == platform::kHookAction) {
    const MouseKey k = mouse_key(message, event.mouse_data);
    if (k.known && is_own(event.extra_info)) {
      process_hook_slot().own_event(k.key, k.press);
    } else if (k.known && dispatch_hook_event(k.key, k.press)) {
      return 1;
    }
  }
  return next.call();
}

void HookStart::fail(std::string text) {
  {
    const std::lock_guard lock(mutex_);
    if (state_ == State::waiting) {
      state_ = State::failed;
      failure_ = std::move(text);
    }
  }
  changed_.notify_all();
}

void HookStart::ended() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool HookStart::has_ended() const {
  const std::lock_guard lock(mutex_);
  return ended_;
}

bool HookStart::abandoned() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::abandoned;
}

Result<std::uint32_t> HookStart::wait(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return state_ != State::waiting || ended_; });
  switch (state_) {
    case State::reported: return thread_id_;
    case State::failed: return tt::fail(failure_);
    case State::waiting: state_ = State::abandoned; break;
    case State::abandoned: break;
  }
  return tt::fail(std::string(kHookDidNotStart));
}

void input_hook_thread(std::shared_ptr<HookStart> start, std::shared_ptr<MacroShared> shared,
                       platform::InputHooks& hooks) {
  struct Ended {
    HookStart& start;
    ~Ended() { start.ended(); }
  } ended{*start};
  shared->io.tuning.raise_to_time_critical();

  const platform::HookHandle keyboard = hooks.install_keyboard_hook(&keyboard_hook_proc);
  const platform::HookHandle mouse = keyboard != nullptr ? hooks.install_mouse_hook(&mouse_hook_proc) : nullptr;
  if (keyboard == nullptr || mouse == nullptr) {
    if (keyboard != nullptr) hooks.uninstall(keyboard);
    start->fail(std::string(kHookRefused));
    return;
  }
  shared->io.timing.begin_fine_resolution();
  hooks.prepare_message_queue(kHookWakePeriod);

  HookSlot& slot = process_hook_slot();
  const bool running = start->report(hooks.current_thread_id(), shared->stop, [&] { slot.publish(shared, hooks); });
  if (running) {
    // An error of the retrieval ends the loop as a quit does: retrying would only spin.
    while (!shared->stop.load() && hooks.get_message() > 0) {
    }
  }
  shared->stop.store(true);
  slot.retire(shared.get());
  hooks.uninstall(keyboard);
  hooks.uninstall(mouse);
  shared->io.timing.end_fine_resolution();
}

}  // namespace tt::macros
