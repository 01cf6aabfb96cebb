#pragma once
// Calls a command the way the desktop framework does: the permission check first, then
// the dispatcher, and "Command {} not found" when the dispatcher does not know the name.
// The outcome reads "ok <json>" or "err <message>".

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "tt/shell/app_context.hpp"
#include "tt/shell/dispatcher.hpp"

namespace tt::testing {

class RecordingReply final : public webview::Reply {
 public:
  void resolve(std::string json) override { answer("ok " + json); }
  void reject(std::string message) override { answer("err " + message); }
  // Waits for the answer (the tests' async commands all answer).
  std::string get() { return future_.get(); }
  bool answered() { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  int answers() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void answer(std::string outcome) {
    std::lock_guard lock(mutex_);
    if (count_++ == 0) promise_.set_value(std::move(outcome));
  }
  mutable std::mutex mutex_;
  int count_ = 0;
  std::promise<std::string> promise_;
  std::shared_future<std::string> future_ = promise_.get_future().share();
};

inline constexpr std::string_view kBootPage = "tt://pages.invalid/index.html";

// Starts the call and gives its reply, to wait on or look at.
inline std::shared_ptr<RecordingReply> start_call(const shell::AppContext& context, shell::Dispatcher& dispatcher,
                                                  const webview::Caller& caller, std::string_view command,
                                                  std::string_view args = "{}") {
  auto reply = std::make_shared<RecordingReply>();
  if (auto refused = context.check_access(caller, command)) {
    reply->reject(*refused);
    return reply;
  }
  if (!dispatcher.dispatch({caller, std::string(command), std::string(args), reply})) {
    reply->reject(fmt::format("Command {} not found", command));
  }
  return reply;
}

inline std::string call(const shell::AppContext& context, shell::Dispatcher& dispatcher, const webview::Caller& caller,
                        std::string_view command, std::string_view args = "{}") {
  return start_call(context, dispatcher, caller, command, args)->get();
}

}  // namespace tt::testing
