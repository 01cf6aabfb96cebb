#include "tt/agent/feature_routes.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "tt/agent/agent.hpp"
#include "tt/shell/crosshair.hpp"
#include "tt/shell/startup.hpp"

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

template <class T>
std::string compact(const T& record) {
  return json::to_compact(record);
}

// A route whose work writes its own reply text.
RouteResult own_reply(Result<std::string> reply) {
  if (!reply) return fail(std::move(reply.error()));
  return AgentReply{200, std::move(*reply)};
}

// Reads the body and runs `work` on it; a body that does not read is the answer.
template <class Body, class Work>
RouteResult with_body(std::string_view text, Work&& work) {
  auto body = read_request_body<Body>(text);
  if (!body) return fail(std::move(body.error()));
  return work(*body);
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

ToolOps native_tools(const platform::Platform& p) {
  return {
      .network_adapters = [&p] { return tools::read_network_adapters(p); },
      .sensors = [&p] { return tools::read_sensors(p); },
      .storage_report = [&p](const Result<tools::StorageBody>& body) { return tools::agent_storage_report(p, body); },
      .scan_cleaner = [&p] { return tools::scan_cleaner(p); },
      .clean = [&p](const Result<tools::CleanBody>& body, consent::PromptLock& prompt_lock,
                    std::string_view site) { return tools::agent_clean(p, body, prompt_lock, site); },
      .system_info = [&p] { return tools::read_system_info(p); },
      .run_probes = [&p](const std::vector<tools::Probe>& probes,
                         std::uint32_t count) { return tools::run_probes(p.reachability, p.errors, probes, count); },
      .protected_apps = [&p] { return tools::load_protected_apps(p); },
      .running_apps = [&p](std::span<const std::string> user_list) { return tools::list_processes(p, user_list); },
      .protect_apps = [&p](const tools::Protect& body) { return tools::agent_protect_apps(p, body); },
      .close_apps = [&p](const tools::CloseBody& body, consent::PromptLock& prompt_lock,
                         std::string_view site) { return tools::agent_close_apps(p, body, prompt_lock, site); },
      .startup_apps = [&p] { return tools::list_startup_apps(p); },
      .set_startup_entry = [&p](const tools::StartupChange& change, consent::PromptLock& prompt_lock,
                                std::string_view site) {
        return tools::agent_set_startup_entry(p, change, prompt_lock, site);
      }};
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
          .macros = std::move(engine_slot),
          .tools = native_tools(platform)};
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
  auto read = read_crosshair_body(body);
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
  table.push_back({"/v1/system", [f](const RouteCall&) {
                     return written(Result<tools::SystemInfo>(f->tools.system_info()), compact<tools::SystemInfo>);
                   }});
  table.push_back({"/v1/network", [f](const RouteCall&) {
                     return written(f->tools.network_adapters(), compact<tools::NetworkReport>);
                   }});
  table.push_back({"/v1/sensors", [f](const RouteCall&) {
                     return written(Result<tools::Sensors>(f->tools.sensors()), compact<tools::Sensors>);
                   }});
  table.push_back({"/v1/storage", [f](const RouteCall& call) {
                     return written(f->tools.storage_report(read_request_body<StorageBody>(call.body)),
                                    compact<tools::StorageReport>);
                   }});
  table.push_back({"/v1/cleaner/scan", [f](const RouteCall&) {
                     return written(Result<std::vector<tools::CleanerScanEntry>>(f->tools.scan_cleaner()),
                                    compact<std::vector<tools::CleanerScanEntry>>);
                   }});
  table.push_back({"/v1/cleaner/clean", [f](const RouteCall& call) {
                     return written(f->tools.clean(read_request_body<CleanBody>(call.body), call.state.prompt_lock,
                                                   call.site_label),
                                    compact<std::vector<tools::CleanResult>>);
                   }});
  table.push_back({"/v1/apps", [f](const RouteCall&) {
                     // The list is read again for the reply: a change made meanwhile shows.
                     const std::vector<std::string> user_list = f->tools.protected_apps();
                     tools::AppsReply reply{f->tools.running_apps(user_list), {}};
                     reply.user_protected = f->tools.protected_apps();
                     return written(Result<tools::AppsReply>(std::move(reply)), compact<tools::AppsReply>);
                   }});
  table.push_back({"/v1/apps/protect", [f](const RouteCall& call) {
                     return with_body<Protect>(call.body, [&](const Protect& body) {
                       return written(f->tools.protect_apps(body), compact<std::vector<std::string>>);
                     });
                   }});
  table.push_back({"/v1/apps/close", [f](const RouteCall& call) {
                     return with_body<CloseBody>(call.body, [&](const CloseBody& body) {
                       return own_reply(f->tools.close_apps(body, call.state.prompt_lock, call.site_label));
                     });
                   }});
  table.push_back({"/v1/startup", [f](const RouteCall&) {
                     return written(Result<std::vector<tools::StartupApp>>(f->tools.startup_apps()),
                                    compact<std::vector<tools::StartupApp>>);
                   }});
  table.push_back({"/v1/startup/set", [f](const RouteCall& call) {
                     return with_body<StartupChange>(call.body, [&](const StartupChange& change) {
                       return own_reply(f->tools.set_startup_entry(change, call.state.prompt_lock, call.site_label));
                     });
                   }});
  table.push_back({"/v1/ping", [f](const RouteCall& call) {
                     return agent_ping(*f, read_request_body<PingBody>(call.body));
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
  table.push_back({"/v1/crosshair/show", [](const RouteCall& call) { return agent_crosshair_show(call.body); }});
  table.push_back({"/v1/crosshair/hide", [](const RouteCall&) { return agent_crosshair_hide(); }});
  return table;
}

}  // namespace tt::agent
