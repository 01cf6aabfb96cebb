#pragma once
// The agent's feature routes: each reads its body, calls the program's own feature code
// with the shared state, and writes what the feature gives back. The features are
// reached through `AgentFeatures`, so tests can see exactly what each route asks for.

#include <functional>
#include <string_view>

#include "bodies.hpp"
#include "dispatcher.hpp"
#include "machine_facts.hpp"
#include "native_info.hpp"
#include "ops.hpp"
#include "routes.hpp"
#include "tt/platform/platform.hpp"
#include "tt/tweaks/backup.hpp"

namespace tt::agent {

struct AgentFeatures {
  platform::Platform& platform;
  // The same batch operations the window's commands run, on the same backup store.
  shell::EngineOps engine;
  std::function<Result<shell::NativeInfo>(tweaks::BackupStore&)> native_info;
};

// The program's own features on `platform`.
AgentFeatures native_features(platform::Platform& platform, shell::MachineFacts machine);

// Glue of the tweak routes: a body that did not read is handed back before any work.
RouteResult agent_tweak_status(const AgentFeatures& features, Result<Ids> body, AgentState& state);
RouteResult agent_apply_tweaks(const AgentFeatures& features, Result<ApplyBody> body, AgentState& state,
                               std::string_view site_label);
RouteResult agent_restore_tweaks(const AgentFeatures& features, Result<Ids> body, AgentState& state,
                                 std::string_view site_label);

// Every feature route, for `agent_routes`.
RouteTable feature_routes(AgentFeatures features);

}  // namespace tt::agent
