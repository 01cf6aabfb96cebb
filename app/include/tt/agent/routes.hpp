#pragma once
// The agent's route table: the POST paths served once a request has passed every check
// and carries a paired token. Each route gets the agent state (its backup store and its
// prompt lock), the site label to name in a Yes/No box, and the body text.

#include <functional>
#include <string_view>
#include <vector>

#include "tt/agent/replies.hpp"

namespace tt::agent {

struct AgentState;

struct RouteCall {
  AgentState& state;
  std::string_view origin;      // the request's Origin, exactly as sent
  std::string_view site_label;  // the origin without its http(s) scheme
  std::string_view body;        // at most 65,536 bytes of UTF-8
};

struct Route {
  std::string_view path;  // matched byte for byte
  std::function<RouteResult(const RouteCall&)> work;
};

using RouteTable = std::vector<Route>;

// The routes the agent serves itself (/v1/unpair), followed by `features`.
RouteTable agent_routes(RouteTable features = {});

}  // namespace tt::agent
