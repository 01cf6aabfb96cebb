#include "feature_routes.hpp"

#include <exception>
#include <utility>

#include "agent.hpp"

namespace tt::agent {

namespace {

// A feature's record written by its own writer with status 200; its message passes on.
// A record the writer cannot write (text that is not UTF-8) is answered 500.
template <class T, class Writer>
RouteResult written(Result<T> result, Writer&& write) {
  if (!result) return fail(std::move(result.error()));
  try {
    return AgentReply{200, write(*result)};
  } catch (const std::exception& e) {
    return json_error_body(500, e.what());
  }
}

template <class T>
std::string as_json(const T& record) {
  return ops::to_json(record);
}

}  // namespace

AgentFeatures native_features(platform::Platform& platform, shell::MachineFacts machine) {
  return {.platform = platform,
          .engine = {},
          .native_info = [&platform, machine = std::move(machine)](tweaks::BackupStore& store) {
            return shell::collect_native_info(store, platform, machine);
          }};
}

RouteResult agent_tweak_status(const AgentFeatures& features, Result<Ids> body, AgentState& state) {
  if (!body) return fail(std::move(body.error()));
  return written(features.engine.status(features.platform, *state.backup_store, body->ids),
                 as_json<std::vector<ops::TweakStatus>>);
}

RouteResult agent_apply_tweaks(const AgentFeatures& features, Result<ApplyBody> body, AgentState& state,
                               std::string_view site_label) {
  if (!body) return fail(std::move(body.error()));
  return written(
      features.engine.apply(features.platform, *state.backup_store, body->ids, body->restore_point, site_label),
      as_json<ops::ApplyReport>);
}

RouteResult agent_restore_tweaks(const AgentFeatures& features, Result<Ids> body, AgentState& state,
                                 std::string_view site_label) {
  if (!body) return fail(std::move(body.error()));
  return written(features.engine.restore(features.platform, *state.backup_store, body->ids, site_label),
                 as_json<std::vector<ops::TweakReport>>);
}

RouteTable feature_routes(AgentFeatures features) {
  // Shared by the routes' closures; the table outlives none of them.
  auto f = std::make_shared<const AgentFeatures>(std::move(features));
  RouteTable table;
  table.push_back({"/v1/info", [f](const RouteCall& call) -> RouteResult {
                     return written(f->native_info(*call.state.backup_store), shell::write_native_info_json);
                   }});
  table.push_back({"/v1/status", [f](const RouteCall& call) {
                     return agent_tweak_status(*f, read_request_body<Ids>(call.body), call.state);
                   }});
  table.push_back({"/v1/apply", [f](const RouteCall& call) {
                     return agent_apply_tweaks(*f, read_request_body<ApplyBody>(call.body), call.state,
                                               call.site_label);
                   }});
  table.push_back({"/v1/restore", [f](const RouteCall& call) {
                     return agent_restore_tweaks(*f, read_request_body<Ids>(call.body), call.state,
                                                 call.site_label);
                   }});
  return table;
}

}  // namespace tt::agent
