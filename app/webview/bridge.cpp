#include "bridge.hpp"

#include <fmt/format.h>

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

// Compares without stopping at the first difference, so the time taken tells a page
// nothing about how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string js_string(std::string_view text) {
  return json::dump_compact(json::Out(text::from_utf8_lossy(text)));
}

constexpr std::string_view kBridgeTemplate = R"JS(
// Page API of the Tarnvik Rereva window (top frame only):
//
//   window.nolvo.invoke(command, args) -> Promise
//
//   command  the command's name, e.g. "native_info".
//   args     a plain object of JSON-compatible values, by lowerCamelCase key; omitted: {}.
//   The promise resolves with the command's JSON result as a value, or rejects with the
//   plain message text, e.g. "Command route_tunnel_status not allowed by ACL".
(function () {
  "use strict";
  if (window.nolvo) return;
  var key = @KEY@;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  var stringify = JSON.stringify, parse = JSON.parse;
  var pending = new Map();
  var next = 1;

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (typeof command !== "string") {
        reject("The command name must be a text");
        return;
      }
      if (!channel) {
        reject("The program's bridge is not available");
        return;
      }
      var argsText;
      try {
        argsText = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject("The arguments of " + command + " cannot be sent: " + e);
        return;
      }
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      channel.postMessage(stringify({
        key: key, id: id, command: command, args: argsText, url: location.href
      }));
    });
  }

  function settle(id, ok, payload) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) { call.reject(payload); return; }
    var value;
    try { value = parse(payload); } catch (e) { call.reject(String(e)); return; }
    call.resolve(value);
  }

  Object.defineProperty(window, "nolvo", {
    value: Object.freeze({ invoke: invoke }), enumerable: false, configurable: false, writable: false
  });
  Object.defineProperty(window, "__NOLVO_IPC__", {
    value: Object.freeze({ settle: settle }), enumerable: false, configurable: false, writable: false
  });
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

std::string bridge_script(std::string_view invoke_key) {
  std::string script(kBridgeTemplate);
  replace_all(script, "@KEY@", js_string(invoke_key));
  replace_all(script, "@CHANNEL@", js_string(kBridgeChannel));
  return script;
}

Result<IncomingCall> read_call(std::string_view message, std::string_view invoke_key) {
  const json::ReadLimits limits{.max_depth = kBridgeMaxDepth};
  auto parsed = json::from_text<Message>(message, limits);
  if (!parsed) return fail(std::move(parsed.error()));
  if (!same_key(parsed->key, invoke_key)) return fail("the invoke key does not match");
  // The arguments go to the command as the page sent them, whatever they hold: a call
  // with the key is always answered, and the command names what it cannot read.
  return IncomingCall{.id = parsed->id,
                      .command = std::move(parsed->command),
                      .args_json = std::move(parsed->args),
                      .page_url = std::move(parsed->url)};
}

std::string settle_script(std::uint64_t id, bool ok, std::string_view payload) {
  return fmt::format("window.__NOLVO_IPC__&&window.__NOLVO_IPC__.settle({},{},{});", id, ok ? "true" : "false",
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

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

}  // namespace tt::webview
