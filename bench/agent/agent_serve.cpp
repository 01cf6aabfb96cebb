// Runs the local agent alone, for the load scripts beside it:
//   tt_agent_serve <port> <allowed origin>...
// Prints "listening <port>" once it serves; port 0 lets the system choose.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tt/agent/agent.hpp"
#include "tt/platform/platform.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <allowed origin>...\n", argv[0]);
    return 2;
  }
  auto native = tt::platform::make_native_platform();
  tt::agent::AgentConfig config;
  config.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  config.allowed_origins.assign(argv + 2, argv + argc);
  config.on_serving = [](const std::shared_ptr<tt::agent::AgentState>& state) {
    std::printf("listening %u\n", static_cast<unsigned>(state->port));
    std::fflush(stdout);
  };
  tt::agent::run_agent_server(native->platform(), std::move(config));
  std::fprintf(stderr, "the agent could not listen on port %s\n", argv[1]);
  return 1;
}
