#pragma once
// The IPC bridge between page script and the program, independent of any web view.
//
// Page side: the bridge script (`bridge_script`) is injected into the top frame of every
// page before the page's own scripts. It defines the page API
//
//   window.nolvo.invoke(command, args) -> Promise
//
// and posts each call as one JSON text to the web view's message channel, carrying the
// per-process invoke key that only the injected script knows. Sub-frames get no bridge
// script and so no key: a message without the right key is dropped unanswered.
//
// Program side: `read_call` authenticates and parses a message; `dispatch` runs the
// permission check and the program's invoke hook; the reply goes back to the page as a
// script built by `settle_script`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework.hpp"
#include "tt/result.hpp"

namespace tt::webview {

// The name of the web view's script message channel the bridge posts to.
inline constexpr std::string_view kBridgeChannel = "nolvoIpc";

// Deepest nesting accepted in a message and in its arguments.
inline constexpr std::size_t kBridgeMaxDepth = 64;

// The page-side bridge script for this process's invoke key.
std::string bridge_script(std::string_view invoke_key);

// One call as the page sent it, after its key was checked.
struct IncomingCall {
  std::uint64_t id = 0;
  std::string command;
  std::string args_json;  // a JSON object, as sent
  std::string page_url;   // the page's own address when it posted
};

// Parses one bridge message. Fails (and the message must be dropped unanswered) when it
// is not a well-formed call or does not carry `invoke_key`.
Result<IncomingCall> read_call(std::string_view message, std::string_view invoke_key);

// The script that settles call `id` in the page: resolves its promise with the value of
// the JSON text `payload` when `ok`, else rejects it with the text `payload`.
std::string settle_script(std::uint64_t id, bool ok, std::string_view payload);

// How a reply reaches the page: (ok, payload) as for settle_script. Called once.
using Deliver = std::function<void(bool ok, std::string payload)>;

// The one reply of a call. The first resolve or reject wins; later ones are ignored. A
// reply dropped unused rejects the call, so every call is answered exactly once.
class BridgeReply final : public Reply {
 public:
  BridgeReply(std::string command, Deliver deliver);
  ~BridgeReply() override;
  void resolve(std::string json) override;
  void reject(std::string message) override;

 private:
  void settle(bool ok, std::string payload);
  std::string command_;
  Deliver deliver_;
  std::atomic<bool> settled_{false};
};

// Checks the caller against the permission list and hands a permitted call to the
// program's invoke hook; answers through `deliver` in every case.
void dispatch(const AppConfig& config, const Caller& caller, IncomingCall call, Deliver deliver);

// `bytes` as lower-case hexadecimal digits.
std::string to_hex(std::string_view bytes);

}  // namespace tt::webview
