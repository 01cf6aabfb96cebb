#include "tt/webview/bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tt/json/record.hpp"
#include "tt/text/text.hpp"

namespace tt::webview {
namespace {

// A bridge message as posted by the bridge script.
struct Message {
  std::string key;
  std::uint64_t id = 0;
  std::string command;
  std::string args;  // the arguments object as JSON text
  std::string url;
};

std::string js_string(std::string_view text) {
  return json::dump_compact(json::Out(text::from_utf8_lossy(text)));
}

// The names of the two DOM events between the page API and the bridge: a call, and the
// answer to one. Their details are JSON texts: strings cross between script worlds as
// they are, objects do not.
constexpr std::string_view kCallEvent = "tt-bridge-call";
constexpr std::string_view kSettleEvent = "tt-bridge-settle";

constexpr std::string_view kPageApiTemplate = R"JS(
// Page API of the Tarnvik Rereva window (top frame only):
//
//   window.nolvo.invoke(command, args) -> Promise
//
//   command  the command's name, e.g. "native_info".
//   args     a plain object of JSON-compatible values, by lowerCamelCase key; omitted: {}.
//   The promise resolves with the command's JSON result as a value, or rejects with the
//   plain message text, e.g. "Command route_tunnel_status not allowed by ACL". Every
//   call is answered exactly once.
(function () {
  "use strict";
  if (window.nolvo || window !== window.top) return;
  var CALL = @CALL@, SETTLE = @SETTLE@;
  var stringify = JSON.stringify, parse = JSON.parse;
  var send = EventTarget.prototype.dispatchEvent.bind(window);
  var Call = CustomEvent;
  var pending = new Map();
  var next = 1;

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (typeof command !== "string") {
        reject("The command name must be a text");
        return;
      }
      var argsText;
      try {
        argsText = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject("The arguments of " + command + " cannot be sent: " + e);
        return;
      }
      // A function or a symbol has no JSON text at all.
      if (typeof argsText !== "string") {
        reject("The arguments of " + command + " cannot be sent: they are not JSON values");
        return;
      }
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      var detail = stringify({ id: id, command: command, args: argsText });
      // The bridge takes the call by cancelling the event.
      if (send(new Call(CALL, { detail: detail, cancelable: true }))) {
        pending.delete(id);
        reject("The program's bridge is not available");
      }
    });
  }

  window.addEventListener(SETTLE, function (event) {
    if (typeof event.detail !== "string") return;
    var answer;
    try { answer = parse(event.detail); } catch (e) { return; }
    var call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (!answer.ok) { call.reject(answer.payload); return; }
    var value;
    try { value = parse(answer.payload); } catch (e) { call.reject(String(e)); return; }
    call.resolve(value);
  });

  Object.defineProperty(window, "nolvo", {
    value: Object.freeze({ invoke: invoke }), enumerable: false, configurable: false, writable: false
  });
})();
)JS";

constexpr std::string_view kBridgeTemplate = R"JS(
(function () {
  "use strict";
  if (window !== window.top) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel) return;
  var stringify = JSON.stringify, parse = JSON.parse;
  // The program hands in the page's key when the page commits, which may be before or
  // after this script runs; calls made before it wait for it.
  var state = globalThis.__ttBridge || (globalThis.__ttBridge = { key: null });
  var waiting = [];

  function post(call) {
    channel.postMessage(stringify({
      key: state.key, id: call.id, command: call.command, args: call.args, url: location.href
    }));
  }
  state.flush = function () {
    var calls = waiting;
    waiting = [];
    calls.forEach(post);
  };
  state.settle = function (id, ok, payload) {
    window.dispatchEvent(new CustomEvent(@SETTLE@, { detail: stringify({ id: id, ok: ok, payload: payload }) }));
  };

  window.addEventListener(@CALL@, function (event) {
    if (typeof event.detail !== "string") return;
    var call;
    try { call = parse(event.detail); } catch (e) { return; }
    if (!call || typeof call.id !== "number" || typeof call.command !== "string" || typeof call.args !== "string") {
      return;
    }
    event.preventDefault();
    if (state.key === null) waiting.push(call); else post(call);
  });
  if (state.key !== null) state.flush();
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace
}  // namespace tt::webview

template <>
struct tt::json::Record<tt::webview::Message> {
  using M = tt::webview::Message;
  static constexpr std::string_view name = "Message";
  static constexpr auto fields =
      std::make_tuple(required("key", &M::key), required("id", &M::id), required("command", &M::command),
                      required("args", &M::args), required("url", &M::url));
};

namespace tt::webview {

std::string page_api_script() {
  std::string script(kPageApiTemplate);
  replace_all(script, "@CALL@", js_string(kCallEvent));
  replace_all(script, "@SETTLE@", js_string(kSettleEvent));
  return script;
}

std::string bridge_script() {
  std::string script(kBridgeTemplate);
  replace_all(script, "@CHANNEL@", js_string(kBridgeChannel));
  replace_all(script, "@CALL@", js_string(kCallEvent));
  replace_all(script, "@SETTLE@", js_string(kSettleEvent));
  return script;
}

std::string page_key_script(std::string_view page_key) {
  return fmt::format(
      "(function(k){{var s=globalThis.__ttBridge||(globalThis.__ttBridge={{key:null}});s.key=k;"
      "if(s.flush)s.flush();}})({});",
      js_string(page_key));
}

Result<IncomingCall> read_call(std::string_view message, std::string_view page_key) {
  const json::ReadLimits limits{.max_depth = kBridgeMaxDepth};
  auto parsed = json::from_text<Message>(message, limits);
  if (!parsed) return fail(std::move(parsed.error()));
  if (!text::constant_time_equal(parsed->key, page_key)) return fail("the page key does not match");
  // The arguments go to the command as the page sent them, whatever they hold: a call
  // with the key is always answered, and the command names what it cannot read.
  return IncomingCall{.id = parsed->id,
                      .command = std::move(parsed->command),
                      .args_json = std::move(parsed->args),
                      .page_url = std::move(parsed->url)};
}

std::optional<std::uint64_t> recover_call_id(std::string_view message, std::string_view page_key) {
  // The bridge writes the key first and the id second: {"key":"<hex>","id":<digits>,...
  const auto take = [&](std::string_view expected) {
    if (!message.starts_with(expected)) return false;
    message.remove_prefix(expected.size());
    return true;
  };
  if (page_key.empty() || !take(R"({"key":")") || message.size() < page_key.size() ||
      !text::constant_time_equal(message.substr(0, page_key.size()), page_key)) {
    return std::nullopt;
  }
  message.remove_prefix(page_key.size());
  if (!take(R"(","id":)")) return std::nullopt;
  const std::size_t digits = std::min(message.find_first_not_of("0123456789"), message.size());
  // The page's ids count up from 1 and stay exact in a script number.
  if (digits == 0 || digits > 15 || message.substr(digits, 1) != ",") return std::nullopt;
  std::uint64_t id = 0;
  for (const char c : message.substr(0, digits)) id = id * 10 + static_cast<std::uint64_t>(c - '0');
  return id;
}

std::string settle_script(std::uint64_t id, bool ok, std::string_view payload) {
  return fmt::format("globalThis.__ttBridge&&globalThis.__ttBridge.settle({},{},{});", id, ok ? "true" : "false",
                     js_string(payload));
}

BridgeReply::BridgeReply(std::string command, Deliver deliver)
    : command_(std::move(command)), deliver_(std::move(deliver)) {}

BridgeReply::~BridgeReply() { settle(false, fmt::format("Command {} ended without a reply", command_)); }

void BridgeReply::resolve(std::string json) { settle(true, std::move(json)); }
void BridgeReply::reject(std::string message) { settle(false, std::move(message)); }

void BridgeReply::settle(bool ok, std::string payload) {
  if (settled_.exchange(true)) return;
  deliver_(ok, std::move(payload));
}

void dispatch(const AppConfig& config, const Caller& caller, IncomingCall call, Deliver deliver) {
  if (!config.check_access) {
    deliver(false, fmt::format("Command {} not allowed by ACL", call.command));
    return;
  }
  if (auto refusal = config.check_access(caller, call.command)) {
    deliver(false, std::move(*refusal));
    return;
  }
  auto reply = std::make_shared<BridgeReply>(call.command, std::move(deliver));
  const std::string command = call.command;
  Invocation invocation{.caller = caller, .command = command, .args_json = std::move(call.args_json), .reply = reply};
  // `reply` is held until the hook returns, so an unknown command is answered with the
  // text below rather than by a reply the hook dropped.
  const bool known = config.invoke && config.invoke(std::move(invocation));
  if (!known) reply->reject(fmt::format("Command {} not found", command));
}

}  // namespace tt::webview
