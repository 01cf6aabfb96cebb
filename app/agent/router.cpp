// The checks every request passes, in order: Host and Origin first, so that pages of
// other origins and requests under a foreign host name are turned away before any work
// or prompt; then the preflight, the one GET, the method, the content type, the body and
// the token; then the route.

#include <fmt/format.h>

#include "tt/agent/agent.hpp"
#include "tt/shell/app_context.hpp"
#include "tt/text/text.hpp"

namespace tt::agent {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";
constexpr std::string_view kJsonType = "application/json";

std::vector<Header> common_headers(std::string_view origin) {
  return {{"Access-Control-Allow-Origin", std::string(origin)}, {"Vary", "Origin"}, {"Cache-Control", "no-store"}};
}

WireReply json_reply(AgentReply reply, std::string_view origin) {
  // The body moves on: a secret one is never copied on its way to the connection.
  WireReply out{reply.status, {{"Content-Type", std::string(kJsonType)}}, std::move(reply.body), reply.secret};
  for (Header& h : common_headers(origin)) out.headers.push_back(std::move(h));
  return out;
}

WireReply preflight_reply(std::string_view origin) {
  WireReply out{204,
                {{"Access-Control-Allow-Methods", "GET, POST"},
                 {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
                 {"Access-Control-Allow-Private-Network", "true"},
                 {"Access-Control-Max-Age", "600"}},
                {}};
  for (Header& h : common_headers(origin)) out.headers.push_back(std::move(h));
  return out;
}

bool allowed(const std::vector<std::string>& list, std::string_view value) {
  for (const std::string& s : list) {
    if (s == value) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> find_header(std::span<const Header> headers, std::string_view name) {
  for (const Header& h : headers) {
    if (text::iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

AgentReply json_error_body(std::uint16_t status, std::string_view text) {
  json::Out body = json::Out::object();
  body["error"] = text::from_utf8_lossy(text);
  return {status, json::dump_compact(body)};
}

AgentReply agent_result_to_response(RouteResult result) {
  if (result) return std::move(*result);
  return json_error_body(400, result.error());
}

AgentReply agent_reply_true() { return {200, "true"}; }

std::string_view site_label(std::string_view origin) {
  if (origin.starts_with("https://")) origin.remove_prefix(8);
  if (origin.starts_with("http://")) origin.remove_prefix(7);
  return origin;
}

WireReply forbidden_reply() { return {403, {{"Content-Type", std::string(kPlainText)}}, "Forbidden"}; }
WireReply busy_reply() { return {503, {{"Content-Type", std::string(kPlainText)}}, "Busy"}; }

RouteTable agent_routes(RouteTable features) {
  RouteTable table;
  table.push_back({"/v1/unpair", [](const RouteCall& call) -> RouteResult {
                     return unpair_origin(call.state, call.origin);
                   }});
  for (Route& r : features) table.push_back(std::move(r));
  return table;
}

WireReply handle_agent_request(AgentState& state, AgentRequest& request) {
  // 1, 2. Host and Origin, byte for byte.
  const auto host = find_header(request.headers, "Host");
  const bool host_ok = host && (*host == state.expected_hosts[0] || *host == state.expected_hosts[1]);
  const auto origin_header = find_header(request.headers, "Origin");
  if (!host_ok || !origin_header || !allowed(state.allowed_origins, *origin_header)) return forbidden_reply();
  const std::string_view origin = *origin_header;

  // 4. A preflight to any path, without a token.
  if (request.method == "OPTIONS") return preflight_reply(origin);

  // 5. The path is the target up to the first "?", never decoded.
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));

  // 6, 7. The one GET, and the methods not served.
  if (request.method == "GET" && path == "/v1/hello") {
    const bool elevated = state.platform.elevation.is_user_an_admin();
    const bool paired = is_paired_request(state, origin, request.headers);
    return json_reply({200, fmt::format(R"({{"version":"{}","elevated":{},"paired":{}}})", shell::kVersion,
                                        elevated, paired)},
                      origin);
  }
  if (request.method != "POST") return json_reply(json_error_body(405, "Method not allowed"), origin);

  // 8. Only JSON is posted, so every browser POST needs a preflight.
  const auto type = find_header(request.headers, "Content-Type");
  if (!type || !type->starts_with(kJsonType)) {
    return json_reply(json_error_body(415, "Expected application/json"), origin);
  }

  // 9. The body, one byte past the limit to see whether it is over.
  auto body = request.body->read_up_to(kBodyLimit + 1);
  if (!body || body->size() > kBodyLimit || !text::is_valid_utf8(*body)) {
    return json_reply(json_error_body(413, "Request too large"), origin);
  }

  // 10, 11. Pairing needs no token; everything else does.
  if (path == "/v1/pair") return json_reply(pair_origin(state, origin), origin);
  if (!is_paired_request(state, origin, request.headers)) {
    return json_reply(json_error_body(401, "unpaired"), origin);
  }

  // 12-14. The route.
  const RouteCall call{state, origin, site_label(origin), *body};
  for (const Route& route : state.routes) {
    if (route.path == path) return json_reply(agent_result_to_response(route.work(call)), origin);
  }
  return json_reply(json_error_body(404, "Not found"), origin);
}

}  // namespace tt::agent
