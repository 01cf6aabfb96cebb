// Tarnvik Rereva Free: the program entry.

#include <cstdlib>
#include <string>
#include <vector>

#include "machine_facts.hpp"
#include "startup.hpp"
#include "tt/platform/platform.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Owned until the process ends: jobs still running at exit keep using it.
  auto* native = tt::platform::make_native_platform().release();
  const int code = tt::shell::run_app(args, {.platform = native->platform(),
                                             .machine = tt::shell::registry_machine_facts(native->platform()),
                                             .engine = {},
                                             .run_desktop = tt::webview::run,
                                             .agent_server = {}});
  std::exit(code);
}
