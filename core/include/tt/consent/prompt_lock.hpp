#pragma once
// Keeps the Yes/No boxes that web requests open from stacking on the user's screen: a
// request that wants to ask the user tries this lock without waiting, and is refused at
// once while another request's box is open.

#include <mutex>
#include <string_view>

namespace tt::consent {

inline constexpr std::string_view kPromptBusy = "A Tarnvik Rereva prompt is already open on this PC";

class PromptLock {
 public:
  using Held = std::unique_lock<std::mutex>;

  // Held while the returned lock owns it; an empty lock when another request holds it.
  [[nodiscard]] Held try_take() { return Held(mutex_, std::try_to_lock); }

 private:
  std::mutex mutex_;  // guards no data
};

}  // namespace tt::consent
