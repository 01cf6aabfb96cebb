#include "hooks_linux.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tt::platform::linux_backend {
namespace {

constexpr std::uint32_t kInjectedFlag = 0x10;  // LLKHF_INJECTED / LLMHF_INJECTED

std::atomic<std::uint32_t> g_next_thread_id{4000};

struct Hook {
  bool keyboard = true;
  KeyboardHookProc keyboard_proc = nullptr;
  MouseHookProc mouse_proc = nullptr;
  std::uint32_t owner = 0;
  bool removed = false;
};

// One procedure call waiting for its hook's thread.
struct Call {
  std::shared_ptr<Hook> hook;
  std::uint32_t message = 0;
  KeyboardHookEvent keyboard;
  MouseHookEvent mouse;
  bool done = false;
  std::intptr_t result = 0;
};

struct Queue {
  std::deque<std::shared_ptr<Call>> calls;
  bool quit = false;
  std::chrono::milliseconds wake_period{0};
  bool ended = false;
};

class PassOn final : public NextHook {
 public:
  // The caller walks on to the next hook once this procedure lets the event pass.
  std::intptr_t call() const noexcept override { return 0; }
};

std::string key_text(std::uint32_t vk, std::uint32_t message) {
  const bool printable = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
  const std::string name = printable ? std::string(1, static_cast<char>(vk)) : fmt::format("vk{:02X}", vk);
  const bool down = message == hook_msg::key_down || message == hook_msg::sys_key_down;
  return fmt::format("{} {}", name, down ? "down" : "up");
}

std::string mouse_text(std::uint32_t message, std::uint32_t mouse_data) {
  const auto high = static_cast<std::int16_t>(mouse_data >> 16);
  switch (message) {
    case hook_msg::mouse_move: return "move";
    case hook_msg::left_down: return "LMB down";
    case hook_msg::left_up: return "LMB up";
    case hook_msg::right_down: return "RMB down";
    case hook_msg::right_up: return "RMB up";
    case hook_msg::middle_down: return "MMB down";
    case hook_msg::middle_up: return "MMB up";
    case hook_msg::wheel: return fmt::format("wheel {:+}", high);
    case hook_msg::x_down: return fmt::format("X{} down", high);
    case hook_msg::x_up: return fmt::format("X{} up", high);
    default: return fmt::format("mouse message {:#x}", message);
  }
}

// The key or button an event moves and where to, by its virtual-key code; wheel notches
// and moves move none.
std::optional<std::pair<std::uint8_t, bool>> key_moved(bool keyboard, std::uint32_t message,
                                                       const KeyboardHookEvent& k, const MouseHookEvent& m) {
  if (keyboard) {
    const bool down = message == hook_msg::key_down || message == hook_msg::sys_key_down;
    return std::pair{static_cast<std::uint8_t>(k.vk_code), down};
  }
  const std::uint8_t x_button = (m.mouse_data >> 16) == 2 ? 0x06 : 0x05;  // VK_XBUTTON2, VK_XBUTTON1
  switch (message) {
    case hook_msg::left_down: return std::pair{std::uint8_t{0x01}, true};
    case hook_msg::left_up: return std::pair{std::uint8_t{0x01}, false};
    case hook_msg::right_down: return std::pair{std::uint8_t{0x02}, true};
    case hook_msg::right_up: return std::pair{std::uint8_t{0x02}, false};
    case hook_msg::middle_down: return std::pair{std::uint8_t{0x04}, true};
    case hook_msg::middle_up: return std::pair{std::uint8_t{0x04}, false};
    case hook_msg::x_down: return std::pair{x_button, true};
    case hook_msg::x_up: return std::pair{x_button, false};
    default: return std::nullopt;
  }
}

}  // namespace

struct ScriptedHookHost::State {
  // Held by an event for its whole walk, so events walk one at a time.
  std::mutex turn;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<Hook>> chain;  // oldest first
  std::map<std::uint32_t, Queue> queues;
  bool refuse_keyboard = false;
  bool refuse_mouse = false;
  bool hold_installs = false;
  int lose_posts = 0;
  bool fail_get = false;
  std::vector<std::uint32_t> quit_posts;
  std::vector<std::string> timeline;
  std::size_t installs = 0;
  // The system's own view of each key, by virtual-key code: an event moves it only once
  // every hook has answered for it, so a hook asking while it judges an event sees the
  // key as it was before that event.
  std::array<bool, 256> down{};

  void thread_ended(std::uint32_t id) {
    {
      const std::lock_guard lock(mutex);
      if (auto it = queues.find(id); it != queues.end()) it->second.ended = true;
    }
    changed.notify_all();
  }
};

namespace {

// Each thread's id, and the hosts to tell when it ends, so a quit posted to an ended
// thread fails as it does on Windows.
struct ThreadMark {
  std::uint32_t id = g_next_thread_id.fetch_add(1);
  std::vector<std::weak_ptr<ScriptedHookHost::State>> hosts;
  ~ThreadMark() {
    for (auto& weak : hosts) {
      if (auto host = weak.lock()) host->thread_ended(id);
    }
  }
};
thread_local ThreadMark t_mark;

class Loopback final : public Input {
 public:
  Loopback(Input& inner, ScriptedHookHost& host) : inner_(inner), host_(host) {}

  std::uint32_t send(const InputRecord& record) noexcept override {
    const std::uint32_t taken = inner_.send(record);
    if (taken == 0) return taken;
    if (const auto* k = std::get_if<KeyboardInput>(&record)) {
      host_.key(k->vk, (k->flags & 0x2) != 0 ? hook_msg::key_up : hook_msg::key_down, k->extra_info);
      return taken;
    }
    const auto& m = std::get<MouseInput>(record);
    struct Flag {
      std::uint32_t flag, message;
    };
    static constexpr Flag kFlags[] = {{0x0001, hook_msg::mouse_move}, {0x0002, hook_msg::left_down},
                                      {0x0004, hook_msg::left_up},    {0x0008, hook_msg::right_down},
                                      {0x0010, hook_msg::right_up},   {0x0020, hook_msg::middle_down},
                                      {0x0040, hook_msg::middle_up},  {0x0080, hook_msg::x_down},
                                      {0x0100, hook_msg::x_up},       {0x0800, hook_msg::wheel}};
    for (const Flag& f : kFlags) {
      if ((m.flags & f.flag) != 0) host_.mouse(f.message, m.mouse_data << 16, m.extra_info);
    }
    return taken;
  }
  std::uint32_t vk_to_scan_code_ex(std::uint32_t vk) noexcept override { return inner_.vk_to_scan_code_ex(vk); }

 private:
  Input& inner_;
  ScriptedHookHost& host_;
};

}  // namespace

ScriptedHookHost::ScriptedHookHost(const Timing& clock, std::chrono::milliseconds answer_limit)
    : state_(std::make_shared<State>()), clock_(clock), answer_limit_(answer_limit) {}

ScriptedHookHost::~ScriptedHookHost() = default;

std::uint32_t ScriptedHookHost::current_thread_id() noexcept {
  const std::lock_guard lock(state_->mutex);
  if (state_->queues.find(t_mark.id) == state_->queues.end()) {
    state_->queues[t_mark.id];
    t_mark.hosts.push_back(state_);
  }
  return t_mark.id;
}

bool ScriptedHookHost::is_key_down(std::uint8_t vk) noexcept {
  const std::lock_guard lock(state_->mutex);
  return state_->down[vk];
}

HookHandle ScriptedHookHost::install_keyboard_hook(KeyboardHookProc proc) noexcept {
  const std::uint32_t self = current_thread_id();
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->hold_installs; });
  if (std::exchange(state_->refuse_keyboard, false)) return nullptr;
  auto hook = std::make_shared<Hook>(Hook{true, proc, nullptr, self, false});
  state_->chain.push_back(hook);
  ++state_->installs;
  state_->changed.notify_all();
  return hook.get();
}

HookHandle ScriptedHookHost::install_mouse_hook(MouseHookProc proc) noexcept {
  const std::uint32_t self = current_thread_id();
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->hold_installs; });
  if (std::exchange(state_->refuse_mouse, false)) return nullptr;
  auto hook = std::make_shared<Hook>(Hook{false, nullptr, proc, self, false});
  state_->chain.push_back(hook);
  ++state_->installs;
  state_->changed.notify_all();
  return hook.get();
}

void ScriptedHookHost::uninstall(HookHandle handle) noexcept {
  {
    const std::lock_guard lock(state_->mutex);
    std::erase_if(state_->chain, [&](const std::shared_ptr<Hook>& h) {
      if (h.get() != handle) return false;
      h->removed = true;
      return true;
    });
    // Calls still queued for a removed hook pass on.
    for (auto& [id, queue] : state_->queues) {
      std::erase_if(queue.calls, [](const std::shared_ptr<Call>& c) {
        if (!c->hook->removed) return false;
        c->done = true;
        return true;
      });
    }
  }
  state_->changed.notify_all();
}

void ScriptedHookHost::prepare_message_queue(std::chrono::milliseconds wake_period) noexcept {
  const std::uint32_t self = current_thread_id();
  const std::lock_guard lock(state_->mutex);
  state_->queues[self].wake_period = wake_period;
}

int ScriptedHookHost::get_message() noexcept {
  const std::uint32_t self = current_thread_id();
  std::unique_lock lock(state_->mutex);
  Queue& q = state_->queues[self];
  if (state_->fail_get) {
    state_->fail_get = false;
    return -1;
  }
  const auto ready = [&] { return !q.calls.empty() || q.quit; };
  if (q.wake_period.count() > 0) {
    // The thread timer's WM_TIMER: a message of its own.
    if (!state_->changed.wait_for(lock, q.wake_period, ready)) return 1;
  } else {
    state_->changed.wait(lock, ready);
  }
  // Sent messages, which hook calls are, come before posted ones.
  if (!q.calls.empty()) {
    const std::shared_ptr<Call> call = q.calls.front();
    q.calls.pop_front();
    lock.unlock();
    const PassOn next;
    const std::intptr_t result = call->hook->keyboard
                                     ? call->hook->keyboard_proc(kHookAction, call->message, call->keyboard, next)
                                     : call->hook->mouse_proc(kHookAction, call->message, call->mouse, next);
    lock.lock();
    call->result = result;
    call->done = true;
    state_->changed.notify_all();
    return 1;
  }
  q.quit = false;
  return 0;
}

void ScriptedHookHost::post_quit_message() noexcept {
  const std::uint32_t self = current_thread_id();
  {
    const std::lock_guard lock(state_->mutex);
    state_->queues[self].quit = true;
  }
  state_->changed.notify_all();
}

bool ScriptedHookHost::post_quit(std::uint32_t thread_id) noexcept {
  {
    const std::lock_guard lock(state_->mutex);
    state_->quit_posts.push_back(thread_id);
    if (state_->lose_posts > 0) {
      --state_->lose_posts;
      return false;
    }
    const auto it = state_->queues.find(thread_id);
    if (it == state_->queues.end() || it->second.ended) return false;  // ERROR_INVALID_THREAD_ID
    it->second.quit = true;
  }
  state_->changed.notify_all();
  return true;
}

ScriptedHookHost::Verdict ScriptedHookHost::key(std::uint32_t vk, std::uint32_t message, std::uint64_t extra_info) {
  KeyboardHookEvent k;
  k.vk_code = vk;
  k.extra_info = extra_info;
  const std::lock_guard turn(state_->turn);
  return walk(true, message, k, {});
}

ScriptedHookHost::Verdict ScriptedHookHost::mouse(std::uint32_t message, std::uint32_t mouse_data,
                                                  std::uint64_t extra_info) {
  MouseHookEvent m;
  m.mouse_data = mouse_data;
  m.extra_info = extra_info;
  const std::lock_guard turn(state_->turn);
  return walk(false, message, {}, m);
}

std::pair<ScriptedHookHost::Verdict, ScriptedHookHost::Verdict> ScriptedHookHost::tap(std::uint32_t vk) {
  KeyboardHookEvent k;
  k.vk_code = vk;
  const std::lock_guard turn(state_->turn);
  const Verdict pressed = walk(true, hook_msg::key_down, k, {});
  return {pressed, walk(true, hook_msg::key_up, k, {})};
}

ScriptedHookHost::Verdict ScriptedHookHost::walk(bool keyboard, std::uint32_t message, const KeyboardHookEvent& k,
                                                 const MouseHookEvent& m) {
  // Events of the loopback carry the engine's tag or another program's; either way
  // Windows marks them injected. Physical events fed by a test may claim a tag too.
  const bool marked = k.extra_info != 0 || m.extra_info != 0;
  Verdict verdict = Verdict::passed;
  // The event takes its place on the timeline when it happens; its verdict follows.
  const double ms = static_cast<double>(clock_.now().count()) / 1e6;
  const std::string what = keyboard ? key_text(k.vk_code, message) : mouse_text(message, m.mouse_data);
  std::unique_lock lock(state_->mutex);
  const std::size_t line = state_->timeline.size();
  state_->timeline.push_back(fmt::format("{:.3f} {} {}", ms, marked ? "injected" : "physical", what));
  const std::vector<std::shared_ptr<Hook>> chain(state_->chain.rbegin(), state_->chain.rend());  // newest first
  for (const auto& hook : chain) {
    if (hook->keyboard != keyboard || hook->removed) continue;
    auto call = std::make_shared<Call>(Call{hook, message, k, m});
    call->keyboard.flags |= marked ? kInjectedFlag : 0;
    call->mouse.flags |= marked ? kInjectedFlag : 0;
    Queue& q = state_->queues[hook->owner];
    if (q.ended) continue;
    q.calls.push_back(call);
    state_->changed.notify_all();
    if (!state_->changed.wait_for(lock, answer_limit_, [&] { return call->done; })) {
      std::erase(q.calls, call);
      verdict = Verdict::timed_out;  // Windows passes the event on without this hook
      continue;
    }
    if (call->result != 0) {
      verdict = Verdict::swallowed;
      break;
    }
  }
  if (verdict != Verdict::swallowed) {
    if (const auto moved = key_moved(keyboard, message, k, m)) state_->down[moved->first] = moved->second;
  }
  const char* said = verdict == Verdict::swallowed ? "swallowed" : verdict == Verdict::passed ? "passed" : "timed out";
  if (line < state_->timeline.size()) state_->timeline[line] += fmt::format(" {}", said);
  return verdict;
}

std::unique_ptr<Input> ScriptedHookHost::loopback(Input& inner) { return std::make_unique<Loopback>(inner, *this); }

void ScriptedHookHost::refuse_next_install(bool keyboard) {
  const std::lock_guard lock(state_->mutex);
  (keyboard ? state_->refuse_keyboard : state_->refuse_mouse) = true;
}

void ScriptedHookHost::hold_installs(bool hold) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->hold_installs = hold;
  }
  state_->changed.notify_all();
}

void ScriptedHookHost::lose_quit_posts(int n) {
  const std::lock_guard lock(state_->mutex);
  state_->lose_posts = n;
}

void ScriptedHookHost::fail_next_get_message() {
  const std::lock_guard lock(state_->mutex);
  state_->fail_get = true;
}

std::size_t ScriptedHookHost::hook_count() const {
  const std::lock_guard lock(state_->mutex);
  return state_->chain.size();
}

bool ScriptedHookHost::wait_for_hooks(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->chain.size() == n; });
}

std::size_t ScriptedHookHost::installs() const {
  const std::lock_guard lock(state_->mutex);
  return state_->installs;
}

std::vector<std::uint32_t> ScriptedHookHost::quit_posts() const {
  const std::lock_guard lock(state_->mutex);
  return state_->quit_posts;
}

std::vector<std::string> ScriptedHookHost::timeline() const {
  const std::lock_guard lock(state_->mutex);
  return state_->timeline;
}

}  // namespace tt::platform::linux_backend
