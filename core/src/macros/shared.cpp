#include "tt/macros/shared.hpp"

namespace tt::macros {

TriggerSender::TriggerSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  if (state_) {
    const std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

TriggerSender& TriggerSender::operator=(TriggerSender&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

TriggerSender::~TriggerSender() { drop(); }

void TriggerSender::drop() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->wake.notify_all();
  state_.reset();
}

bool TriggerSender::try_send() const {
  if (!state_) return false;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->pending) return false;
    state_->pending = true;
  }
  state_->wake.notify_one();
  return true;
}

bool TriggerSender::receiver_waiting() const {
  if (!state_) return false;
  const std::lock_guard lock(state_->mutex);
  return state_->receiving && !state_->pending;
}

TriggerReceiver::Outcome TriggerReceiver::receive_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  state_->receiving = true;
  const bool woken = state_->wake.wait_for(lock, timeout, [&] { return state_->pending || state_->senders == 0; });
  state_->receiving = false;
  if (state_->pending) {
    state_->pending = false;
    return Outcome::signal;
  }
  return woken ? Outcome::closed : Outcome::timeout;
}

bool TriggerReceiver::try_receive() const {
  const std::lock_guard lock(state_->mutex);
  const bool had = state_->pending;
  state_->pending = false;
  return had;
}

TriggerChannel make_trigger_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {TriggerSender(state), TriggerReceiver(state)};
}

std::uint64_t elapsed_ms(const MacroShared& shared, std::chrono::nanoseconds now) {
  const auto since = now - shared.started;
  if (since.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool trigger_active(const MacroShared& shared, std::size_t slot) {
  const MacroSlot& s = shared.slots[slot];
  if (s.trigger.is_wheel()) {
    const std::uint64_t now = elapsed_ms(shared, shared.io.timing.now());
    const std::uint64_t last = s.last_wheel_ms.load(std::memory_order_relaxed);
    return (now > last ? now - last : 0) <= kWheelWindowMs;
  }
  return s.held.load(std::memory_order_relaxed);
}

MacroSetup make_macro_shared(const std::vector<Macro>& macros, MacroIo io) {
  MacroSetup setup;
  setup.shared = std::make_shared<MacroShared>(io, macros.size(), io.timing.now());
  setup.receivers.reserve(macros.size());
  for (std::size_t i = 0; i < macros.size(); ++i) {
    TriggerChannel channel = make_trigger_channel();
    MacroSlot& slot = setup.shared->slots[i];
    slot.sender = std::move(channel.sender);
    slot.trigger = key_id_of(macro_trigger(macros[i]));
    slot.block = blocks_trigger(macros[i]);
    setup.receivers.push_back(std::move(channel.receiver));
  }
  return setup;
}

}  // namespace tt::macros
