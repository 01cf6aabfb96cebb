#pragma once
// The agent's feature routes: each reads its body, calls the program's own feature code
// with the shared state, and writes what the feature gives back. The features are
// reached through `AgentFeatures`, so tests can see exactly what each route asks for.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/agent/bodies.hpp"
#include "tt/agent/routes.hpp"
#include "tt/consent/prompt_lock.hpp"
#include "tt/macros/engine.hpp"
#include "tt/ops/ops.hpp"
#include "tt/platform/platform.hpp"
#include "tt/shell/dispatcher.hpp"
#include "tt/shell/machine_facts.hpp"
#include "tt/shell/native_info.hpp"
#include "tt/tools/cleaner.hpp"
#include "tt/tools/powershell_queries.hpp"
#include "tt/tools/processes.hpp"
#include "tt/tools/programs.hpp"
#include "tt/tools/startup_apps.hpp"
#include "tt/tools/storage_report.hpp"
#include "tt/tools/system_info.hpp"
#include "tt/tweaks/backup.hpp"

namespace tt::agent {

// The macro engine as the routes drive it; the program's own works on the process's one
// engine slot.
struct MacroOps {
  std::function<Result<macros::MacroStatus>(const Result<macros::Plan>&, consent::PromptLock&, std::string_view site)>
      start;
  std::function<void()> stop;
  std::function<macros::MacroStatus()> status;
};

// The engine slot that `control` gives, reached on each request, as the routes drive it.
MacroOps macro_ops(std::function<macros::MacroControl&()> control);
// The engine slot `control` as the routes drive it.
MacroOps macro_ops(macros::MacroControl& control);

// The PC tools as the routes call them. Those that ask the user take the agent's prompt
// lock and the site to name in the box.
struct ToolOps {
  std::function<Result<tools::NetworkReport>()> network_adapters;
  std::function<tools::Sensors()> sensors;
  // A body that did not read is handed back before any work.
  std::function<Result<tools::StorageReport>(const Result<StorageBody>&)> storage_report;
  std::function<std::vector<tools::CleanerScanEntry>()> scan_cleaner;
  std::function<Result<std::vector<tools::CleanResult>>(const Result<CleanBody>&, consent::PromptLock&,
                                                        std::string_view site)>
      clean;
  std::function<tools::SystemInfo()> system_info;
  // Each probe `count` times; the results in the order of the probes.
  std::function<std::vector<tools::ProbeResult>(const std::vector<tools::Probe>&, std::uint32_t count)> run_probes;
  std::function<Result<std::vector<std::string>>()> protected_apps;
  std::function<std::vector<tools::RunningApp>(std::span<const std::string> user_list)> running_apps;
  std::function<Result<std::vector<std::string>>(const Protect&)> protect_apps;
  // The reply text of its own: the compact JSON list of results.
  std::function<Result<std::string>(const CloseBody&, consent::PromptLock&, std::string_view site)> close_apps;
  std::function<std::vector<tools::StartupApp>()> startup_apps;
  // The reply text of its own: the entry with its new state.
  std::function<Result<std::string>(const StartupChange&, consent::PromptLock&, std::string_view site)>
      set_startup_entry;
};

// The program's own tools on `platform`.
ToolOps native_tools(const platform::Platform& platform);

struct AgentFeatures {
  platform::Platform& platform;
  // The same batch operations the window's commands run, on the same backup store.
  shell::EngineOps engine;
  std::function<Result<shell::NativeInfo>(tweaks::BackupStore&)> native_info;
  MacroOps macros;
  ToolOps tools;
};

// The program's own features on `platform`.
AgentFeatures native_features(platform::Platform& platform, shell::MachineFacts machine);

// Glue of the tweak routes: a body that did not read is handed back before any work.
RouteResult agent_tweak_status(const AgentFeatures& features, Result<Ids> body, AgentState& state);
RouteResult agent_apply_tweaks(const AgentFeatures& features, Result<ApplyBody> body, AgentState& state,
                               std::string_view site_label);
RouteResult agent_restore_tweaks(const AgentFeatures& features, Result<Ids> body, AgentState& state,
                                 std::string_view site_label);

// Glue of the latency route: 1 to 16 probes, 1 to 60 samples each.
RouteResult agent_ping(const AgentFeatures& features, Result<PingBody> body);

// Glue of the overlay routes, on the running application's window; before the main
// window's setup has run they answer that the program is still starting.
Result<std::shared_ptr<webview::AppHandle>> running_app_handle();
RouteResult agent_crosshair_show(std::string_view body);
RouteResult agent_crosshair_hide();

// Every feature route, for `agent_routes`.
RouteTable feature_routes(AgentFeatures features);

}  // namespace tt::agent
