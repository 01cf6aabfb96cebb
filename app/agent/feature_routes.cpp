#include "tt/agent/feature_routes.hpp"

#include <fmt/format.h>

#include <utility>

#include "tt/agent/agent.hpp"
#include "tt/agent/tool_routes.hpp"
#include "tt/shell/crosshair.hpp"
#include "tt/shell/startup.hpp"

namespace tt::agent {

namespace {

// A route whose work writes its own reply text.
RouteResult own_reply(Result<std::string> reply) {
  if (!reply) return fail(std::move(reply.error()));
  return AgentReply{200, std::move(*reply)};
}

}  // namespace

MacroOps macro_ops(std::function<macros::MacroControl&()> control) {
  return {.start = [control](const Result<macros::Plan>& plan, consent::PromptLock& prompt_lock,
                             std::string_view site) { return agent_start_macros(control(), plan, prompt_lock, site); },
          .stop = [control] { macros::stop_macros(control()); },
          .status = [control] { return macros::macro_status(control()); }};
}

MacroOps macro_ops(macros::MacroControl& control) {
  return macro_ops([&control]() -> macros::MacroControl& { return control; });
}

ToolOps native_tools(const platform::Platform& p) {
  return {
      .network_adapters = [&p] { return tools::read_network_adapters(p); },
      .sensors = [&p] { return tools::read_sensors(p); },
      .storage_report = [&p](const Result<StorageBody>& body) { return agent_storage_report(p, body); },
      .scan_cleaner = [&p] { return tools::scan_cleaner(p); },
      .clean = [&p](const Result<CleanBody>& body, consent::PromptLock& prompt_lock,
                    std::string_view site) { return agent_clean(p, body, prompt_lock, site); },
      .system_info = [&p] { return tools::read_system_info(p); },
      .run_probes = [&p](const std::vector<tools::Probe>& probes,
                         std::uint32_t count) { return tools::run_probes(p.reachability, p.errors, probes, count); },
      .protected_apps = [&p] { return tools::load_protected_apps(p); },
      .running_apps = [&p](std::span<const std::string> user_list) { return tools::list_processes(p, user_list); },
      .protect_apps = [&p](const Protect& body) { return agent_protect_apps(p, body); },
      .close_apps = [&p](const CloseBody& body, consent::PromptLock& prompt_lock,
                         std::string_view site) { return agent_close_apps(p, body, prompt_lock, site); },
      .startup_apps = [&p] { return tools::list_startup_apps(p); },
      .set_startup_entry =
          [&p](const StartupChange& change, consent::PromptLock& prompt_lock, std::string_view site) {
            return agent_set_startup_entry(p, change, prompt_lock, site);
          }};
}

AgentFeatures native_features(platform::Platform& platform, shell::MachineFacts machine) {
  // The process's engine slot is built on the first macro request, not before: most
  // sessions never start a macro.
  MacroOps engine_slot =
      macro_ops([&platform]() -> macros::MacroControl& { return macros::process_macro_control(platform); });
  return {.platform = platform,
          .engine = {},
          .native_info = [&platform, machine = std::move(machine)](tweaks::BackupStore& store) {
            return shell::collect_native_info(store, platform, machine);
          },
          .macros = std::move(engine_slot),
          .tools = native_tools(platform)};
}

RouteResult agent_tweak_status(const AgentFeatures& features, Result<Ids> body, AgentState& state) {
  if (!body) return fail(std::move(body.error()));
  return agent_json_response(features.engine.status(features.platform, *state.backup_store, body->ids));
}

RouteResult agent_apply_tweaks(const AgentFeatures& features, Result<ApplyBody> body, AgentState& state,
                               std::string_view site_label) {
  if (!body) return fail(std::move(body.error()));
  return agent_json_response(
      features.engine.apply(features.platform, *state.backup_store, body->ids, body->restore_point, site_label));
}

RouteResult agent_restore_tweaks(const AgentFeatures& features, Result<Ids> body, AgentState& state,
                                 std::string_view site_label) {
  if (!body) return fail(std::move(body.error()));
  return agent_json_response(features.engine.restore(features.platform, *state.backup_store, body->ids, site_label));
}

RouteResult agent_ping(const AgentFeatures& features, Result<PingBody> body) {
  if (!body) return fail(std::move(body.error()));
  if (body->probes.empty() || body->probes.size() > tools::kMaxProbes) {
    return fail(fmt::format("Send between 1 and {} targets", tools::kMaxProbes));
  }
  return AgentReply{200, tools::write_probe_results_json(
                             features.tools.run_probes(body->probes, tools::clamp_attempts(body->count)))};
}

Result<std::shared_ptr<webview::AppHandle>> running_app_handle() {
  auto app = shell::running_app_handle();
  if (!app) return fail("Tarnvik Rereva is still starting. Try again in a moment.");
  return app;
}

RouteResult agent_crosshair_show(std::string_view body) {
  auto read = read_request_body<CrosshairBody>(body);
  if (!read) return fail(std::move(read.error()));
  auto app = running_app_handle();
  if (!app) return fail(std::move(app.error()));
  if (auto shown = shell::show_crosshair_overlay(**app, std::move(read->config)); !shown) {
    return fail(std::move(shown.error()));
  }
  return agent_reply_true();
}

RouteResult agent_crosshair_hide() {
  auto app = running_app_handle();
  if (!app) return fail(std::move(app.error()));
  shell::hide_crosshair_overlay(**app);
  return agent_reply_true();
}

RouteTable feature_routes(AgentFeatures features) {
  // Shared by the routes' closures; the table outlives none of them.
  auto f = std::make_shared<const AgentFeatures>(std::move(features));
  RouteTable table;
  table.push_back({"/v1/info", [f](const RouteCall& call) {
                     return agent_json_response(f->native_info(*call.state.backup_store));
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
  table.push_back({"/v1/system", [f](const RouteCall&) { return agent_json_response(f->tools.system_info()); }});
  table.push_back({"/v1/network", [f](const RouteCall&) { return agent_json_response(f->tools.network_adapters()); }});
  table.push_back({"/v1/sensors", [f](const RouteCall&) { return agent_json_response(f->tools.sensors()); }});
  table.push_back({"/v1/storage", [f](const RouteCall& call) {
                     return agent_json_response(f->tools.storage_report(read_request_body<StorageBody>(call.body)));
                   }});
  table.push_back({"/v1/cleaner/scan", [f](const RouteCall&) { return agent_json_response(f->tools.scan_cleaner()); }});
  table.push_back({"/v1/cleaner/clean", [f](const RouteCall& call) {
                     return agent_json_response(f->tools.clean(read_request_body<CleanBody>(call.body),
                                                               call.state.prompt_lock, call.site_label));
                   }});
  table.push_back({"/v1/apps", [f](const RouteCall&) {
                     return agent_json_response(tools::apps_reply(f->tools.protected_apps, f->tools.running_apps));
                   }});
  table.push_back({"/v1/apps/protect", [f](const RouteCall& call) -> RouteResult {
                     auto body = read_request_body<Protect>(call.body);
                     if (!body) return fail(std::move(body.error()));
                     return agent_json_response(f->tools.protect_apps(*body));
                   }});
  table.push_back({"/v1/apps/close", [f](const RouteCall& call) -> RouteResult {
                     auto body = read_request_body<CloseBody>(call.body);
                     if (!body) return fail(std::move(body.error()));
                     return own_reply(f->tools.close_apps(*body, call.state.prompt_lock, call.site_label));
                   }});
  table.push_back({"/v1/startup", [f](const RouteCall&) { return agent_json_response(f->tools.startup_apps()); }});
  table.push_back({"/v1/startup/set", [f](const RouteCall& call) -> RouteResult {
                     auto change = read_request_body<StartupChange>(call.body);
                     if (!change) return fail(std::move(change.error()));
                     return own_reply(f->tools.set_startup_entry(*change, call.state.prompt_lock, call.site_label));
                   }});
  table.push_back({"/v1/ping", [f](const RouteCall& call) {
                     return agent_ping(*f, read_request_body<PingBody>(call.body));
                   }});
  table.push_back({"/v1/macros/start", [f](const RouteCall& call) {
                     return agent_json_response(f->macros.start(read_request_body<macros::Plan>(call.body),
                                                                call.state.prompt_lock, call.site_label));
                   }});
  table.push_back({"/v1/macros/stop", [f](const RouteCall&) -> RouteResult {
                     f->macros.stop();
                     return AgentReply{200, agent_macro_status_reply(f->macros.status())};
                   }});
  table.push_back({"/v1/macros/status", [f](const RouteCall&) -> RouteResult {
                     return AgentReply{200, agent_macro_status_reply(f->macros.status())};
                   }});
  table.push_back({"/v1/crosshair/show", [](const RouteCall& call) { return agent_crosshair_show(call.body); }});
  table.push_back({"/v1/crosshair/hide", [](const RouteCall&) { return agent_crosshair_hide(); }});
  return table;
}

}  // namespace tt::agent
