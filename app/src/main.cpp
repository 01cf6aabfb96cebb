// Tarnvik Rereva Free: the program entry.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tt/agent/agent.hpp"
#include "tt/agent/feature_routes.hpp"
#include "tt/macros/engine.hpp"
#include "tt/platform/platform.hpp"
#include "tt/shell/machine_facts.hpp"
#include "tt/shell/startup.hpp"

#ifndef NOLVO_AGENT_PORT
#define NOLVO_AGENT_PORT 47615
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Owned until the process ends: jobs still running at exit keep using it.
  auto* native = tt::platform::make_native_platform().release();
  if (const auto refusal = native->refusal()) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return 1;
  }
  tt::platform::Platform& platform = native->platform();
  auto agent = [&platform](std::vector<std::string> origins, std::shared_ptr<tt::tweaks::BackupStore> store) {
    tt::agent::AgentConfig config;
    config.allowed_origins = std::move(origins);
    config.backup_store = std::move(store);
    config.port = NOLVO_AGENT_PORT;
    config.routes = tt::agent::agent_routes(
        tt::agent::feature_routes(tt::agent::native_features(platform, tt::shell::registry_machine_facts(platform))));
    tt::agent::run_agent_server(platform, std::move(config));
  };
  const int code = tt::shell::run_app(args, {.platform = platform,
                                             .machine = tt::shell::registry_machine_facts(platform),
                                             .engine = {},
                                             .run_desktop = tt::webview::run,
                                             .agent_server = agent,
                                             .before_exit = [&platform] {
                                               // Keys the macros hold down would stay down
                                               // after the process ends.
                                               tt::macros::stop_macros_before_exit(
                                                   tt::macros::process_macro_control(platform),
                                                   tt::macros::kExitReleaseLimit);
                                             }});
  std::exit(code);
}
