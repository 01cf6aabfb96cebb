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

MacroOps macro_ops(macros::MacroControl& control) {
  return {.start = [&control](const Result<macros::Plan>& plan, consent::PromptLock& prompt_lock,
                              std::string_view site) {
            return macros::agent_start_macros(control, plan, prompt_lock, site);
          },
          .stop = [&control] { macros::stop_macros(control); },
          .status = [&control] { return macros::macro_status(control); }};
}

AgentFeatures native_features(platform::Platform& platform, shell::MachineFacts machine) {
  // The process's engine slot is built on the first macro request, not before: most
  // sessions never start a macro.
  MacroOps engine_slot{
      .start = [&platform](const Result<macros::Plan>& plan, consent::PromptLock& prompt_lock,
                           std::string_view site) {
        return macros::agent_start_macros(macros::process_macro_control(platform), plan, prompt_lock, site);
      },
      .stop = [&platform] { macros::stop_macros(macros::process_macro_control(platform)); },
      .status = [&platform] { return macros::macro_status(macros::process_macro_control(platform)); }};
  return {.platform = platform,
          .engine = {},
          .native_info = [&platform, machine = std::move(machine)](tweaks::BackupStore& store) {
            return shell::collect_native_info(store, platform, machine);
          },
          .macros = std::move(engine_slot)};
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
  table.push_back({"/v1/macros/start", [f](const RouteCall& call) {
                     return written(f->macros.start(read_request_body<macros::Plan>(call.body), call.state.prompt_lock,
                                                    call.site_label),
                                    macros::agent_macro_status_reply);
                   }});
  table.push_back({"/v1/macros/stop", [f](const RouteCall&) -> RouteResult {
                     f->macros.stop();
                     return AgentReply{200, macros::agent_macro_status_reply(f->macros.status())};
                   }});
  table.push_back({"/v1/macros/status", [f](const RouteCall&) -> RouteResult {
                     return AgentReply{200, macros::agent_macro_status_reply(f->macros.status())};
                   }});
  return table;
}

}  // namespace tt::agent
