#pragma once
// The IPC bridge between page script and the program, independent of any web view.
//
// Page side, in the top frame of every page, before the page's own scripts, two scripts:
//
// - the page API (`page_api_script`), in the page's own script world. It defines
//
//     window.nolvo.invoke(command, args) -> Promise
//
//   and hands each call to the bridge as a DOM event. It holds no key and cannot reach
//   the program's message channel.
// - the bridge (`bridge_script`), in a script world of its own (`kBridgeWorld`) that page
//   scripts cannot enter. Only there does the message channel exist. It takes the calls
//   of its own frame, adds the key of the page committed now (handed in by the program
//   with `page_key_script` when the page commits) and posts them; it settles them through
//   the page API when the program answers. Sub-frames get neither script: nothing in a
//   sub-frame can post to the channel.
//
// Program side: `read_call` authenticates and parses a message (`recover_call_id` finds
// the call to answer in one it cannot read); `dispatch` runs the permission check and
// the program's invoke hook; the reply goes back into the bridge's world as a script
// built by `settle_script`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tt/result.hpp"
#include "tt/webview/framework.hpp"

namespace tt::webview {

// The name of the web view's script message channel the bridge posts to. It exists only
// in the bridge's own script world.
inline constexpr std::string_view kBridgeChannel = "nolvoIpc";

// The name of the bridge's own script world.
inline constexpr std::string_view kBridgeWorld = "tt-bridge";

// Deepest nesting accepted in a message and in its arguments.
inline constexpr std::size_t kBridgeMaxDepth = 64;

// The page API, run in the page's own script world.
std::string page_api_script();

// The bridge, run in the bridge's own script world.
std::string bridge_script();

// Hands the bridge the key of the page committed now; run in the bridge's world.
std::string page_key_script(std::string_view page_key);

// One call as the page sent it, after its key was checked.
struct IncomingCall {
  std::uint64_t id = 0;
  std::string command;
  std::string args_json;  // the arguments as sent, not yet read
  std::string page_url;   // the calling frame's own address when it posted
};

// Parses one bridge message. Fails when it is not a well-formed call or does not carry
// `page_key`.
Result<IncomingCall> read_call(std::string_view message, std::string_view page_key);

// The id of the call in a message that `read_call` cannot read (a command name the
// reader refuses, say), when the message still begins with `page_key` and an id the way
// the bridge writes them; such a call is answered with the reader's description.
std::optional<std::uint64_t> recover_call_id(std::string_view message, std::string_view page_key);

// The script, run in the bridge's world, that settles call `id`: resolves its promise
// with the value of the JSON text `payload` when `ok`, else rejects it with the text
// `payload`.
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

}  // namespace tt::webview
