#include "tt/macros/inject.hpp"

#include <algorithm>
#include <cmath>

namespace tt::macros {
namespace {

using std::chrono::nanoseconds;

// Press flags, release flags and mouse data per button index.
struct ButtonFlags {
  std::uint32_t press, release, data;
};
constexpr ButtonFlags kButtons[] = {
    {0x0002, 0x0004, 0},  // left
    {0x0008, 0x0010, 0},  // right
    {0x0020, 0x0040, 0},  // middle
    {0x0080, 0x0100, 1},  // first extra (XBUTTON1)
    {0x0080, 0x0100, 2},  // second extra (XBUTTON2)
};

// Keys Windows always sends as extended, whatever the layout's table says: the
// navigation block, Insert, Delete, right Control and right Alt.
bool always_extended(std::uint16_t vk) {
  return (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0xA3 || vk == 0xA5;
}

// The longest wait that is honoured; a longer ask (which validated plans never make)
// still ends at a stop, and keeps the deadline far from any integer overflow.
constexpr double kLongestWaitMs = 24.0 * 3600 * 1000;

}  // namespace

std::optional<platform::InputRecord> key_event(KeyId key, bool release, const ScanCodeTable& scans) {
  switch (key.kind()) {
    case KeyKind::keyboard: {
      const std::uint32_t scan = scans[key.vk() & 0xFF];
      // An 0xE1 prefix (Pause) does not make a key extended.
      const bool extended = ((scan >> 8) & 0xFF) == 0xE0 || always_extended(key.vk());
      platform::KeyboardInput in;
      in.vk = key.vk();
      in.scan = static_cast<std::uint16_t>(scan & 0xFF);
      in.flags = (extended ? input_flags::kKeyExtended : 0) | (release ? input_flags::kKeyUp : 0);
      in.extra_info = kEngineTag;
      return in;
    }
    case KeyKind::mouse_button: {
      if (key.index() >= std::size(kButtons)) return std::nullopt;
      const ButtonFlags& b = kButtons[key.index()];
      platform::MouseInput in;
      in.mouse_data = b.data;
      in.flags = release ? b.release : b.press;
      in.extra_info = kEngineTag;
      return in;
    }
    case KeyKind::wheel: {
      if (release) return std::nullopt;
      platform::MouseInput in;
      const std::int32_t delta = key.index() == kWheelUp ? input_flags::kWheelDelta : -input_flags::kWheelDelta;
      in.mouse_data = static_cast<std::uint32_t>(delta);
      in.flags = input_flags::kMouseWheel;
      in.extra_info = kEngineTag;
      return in;
    }
    case KeyKind::unknown: break;
  }
  return std::nullopt;
}

platform::InputRecord mouse_move_event(std::int32_t dx, std::int32_t dy) {
  platform::MouseInput in;
  in.dx = dx;
  in.dy = dy;
  in.flags = input_flags::kMouseMove;
  in.extra_info = kEngineTag;
  return in;
}

Injector::Injector(const std::atomic<bool>& stop, platform::Timing& timing, platform::Input& input,
                   const ScanCodeTable& scans)
    : stop_(stop), timing_(timing), input_(input), scans_(scans) {}

std::uint32_t Injector::send_input_event(KeyId key, bool release) {
  const auto record = key_event(key, release, scans_);
  if (!record) return 0;
  note(key, release);
  return input_.send(*record);
}

std::uint32_t Injector::send_mouse_move(std::int32_t dx, std::int32_t dy) {
  return input_.send(mouse_move_event(dx, dy));
}

void Injector::note(KeyId key, bool release) {
  if (key.is_wheel()) return;  // a notch is never held
  const auto end = held_.begin() + static_cast<std::ptrdiff_t>(held_count_);
  const auto at = std::find(held_.begin(), end, key);
  if (release) {
    if (at != end) {
      std::move(at + 1, end, at);
      --held_count_;
    }
  } else if (at == end && held_count_ < held_.size()) {
    held_[held_count_++] = key;
  }
}

bool Injector::holds(KeyId key) const {
  const auto end = held_.begin() + static_cast<std::ptrdiff_t>(held_count_);
  return std::find(held_.begin(), end, key) != end;
}

void Injector::release_held() {
  const auto held = held_;
  const std::size_t count = held_count_;
  for (std::size_t i = 0; i < count; ++i) send_input_event(held[i], true);
  held_count_ = 0;
}

void Injector::init_wait_timer() {
  if (timer_state_ != TimerState::untried) return;
  timer_ = timing_.create_wait_timer();
  timer_state_ = timer_ ? TimerState::ready : TimerState::none;  // a failure is final
}

platform::WaitTimer* Injector::wait_timer() {
  init_wait_timer();
  return timer_.get();
}

std::chrono::milliseconds fallback_sleep(nanoseconds chunk) {
  if (chunk <= kYieldBelow) return std::chrono::milliseconds::zero();
  // duration_cast truncates, and the chunk less the margin is positive here.
  return std::chrono::duration_cast<std::chrono::milliseconds>(chunk - kSleepMargin);
}

void Injector::precise_wait(double ms) {
  // Not-a-number fails this test too, so no unusable value reaches a conversion.
  if (!(ms > 0)) return;
  ms = std::min(ms, kLongestWaitMs);
  const nanoseconds deadline = timing_.now() + nanoseconds(static_cast<std::int64_t>(ms * 1e6));
  if (stopping()) return;
  for (;;) {
    const nanoseconds now = timing_.now();
    if (now >= deadline) {
      if (observer_ != nullptr) observer_(observer_context_, now - deadline);
      return;
    }
    const nanoseconds remaining = deadline - now;
    if (remaining <= kSpinReserve) {
      timing_.relax();
    } else {
      const nanoseconds chunk = std::min(remaining - kSpinReserve, kLongestChunk);
      bool slept = false;
      if (platform::WaitTimer* timer = wait_timer()) {
        const auto ticks = std::max(std::chrono::duration_cast<platform::TimerTicks>(chunk), platform::TimerTicks(1));
        slept = timer->wait(ticks);
      }
      if (!slept) {
        const auto sleep = fallback_sleep(chunk);
        if (sleep > nanoseconds::zero()) timing_.sleep(sleep);
        else timing_.yield();
      }
    }
    if (stopping()) return;
  }
}

void Injector::tap_key(KeyId key, double hold_ms, double after_ms) {
  send_input_event(key, false);
  if (!key.is_wheel()) {
    precise_wait(hold_ms);
    send_input_event(key, true);
  }
  precise_wait(after_ms);
}

void Injector::tap_key_short(KeyId key) { tap_key(key, kShortHoldMs, 0); }

void Injector::tap_optional_key(std::optional<KeyId> key) {
  if (key) tap_key_short(*key);
}

void Injector::finish_with_pump(std::optional<KeyId> key) {
  if (!key) return;
  precise_wait(kPumpLeadMs);
  tap_key_short(*key);
}

}  // namespace tt::macros
