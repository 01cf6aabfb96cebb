#pragma once
// What the agent's routes produce and the reply conventions every route shares: the
// JSON error body, statuses, and how a route's result becomes a reply.

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tt/agent/http_connection.hpp"
#include "tt/json/record.hpp"
#include "tt/result.hpp"

namespace tt::agent {

// A status and a body of compact JSON text.
struct AgentReply {
  std::uint16_t status = 200;
  std::string body;
  // The body holds a secret (a new token), wiped once the reply is sent.
  bool secret = false;
};

// A route's outcome: a reply, or a message text that is answered 400.
using RouteResult = Result<AgentReply>;

// The value of the first header whose name equals `name` ignoring ASCII case.
std::optional<std::string_view> find_header(std::span<const Header> headers, std::string_view name);

// {"error": text}, compact, with this status.
AgentReply json_error_body(std::uint16_t status, std::string_view text);
// A reply passes unchanged; a message text becomes 400 {"error": text}.
AgentReply agent_result_to_response(RouteResult result);
// 200 with the body "true".
AgentReply agent_reply_true();

// A record written as compact JSON with status 200; a message text passes on as it is.
// A record that cannot be written (text that is not UTF-8) is answered 500 with the
// writer's message.
template <class T>
RouteResult agent_json_response(const T& record) {
  try {
    return AgentReply{200, json::to_compact(record)};
  } catch (const std::exception& e) {
    return json_error_body(500, e.what());
  }
}
template <class T>
RouteResult agent_json_response(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return agent_json_response(*result);
}

}  // namespace tt::agent
