// Tarnvik Rereva Free: the program entry.

#include <cstdlib>
#include <string>
#include <vector>

#include "machine_facts.hpp"
#include "startup.hpp"
#include "tt/macros/engine.hpp"
#include "tt/platform/platform.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Owned until the process ends: jobs still running at exit keep using it.
  auto* native = tt::platform::make_native_platform().release();
  const int code = tt::shell::run_app(args, {.platform = native->platform(),
                                             .machine = tt::shell::registry_machine_facts(native->platform()),
                                             .engine = {},
                                             .run_desktop = tt::webview::run,
                                             .agent_server = {},
                                             .before_exit = [&platform = native->platform()] {
                                               // Keys the macros hold down would stay down
                                               // after the process ends.
                                               tt::macros::stop_macros_before_exit(
                                                   tt::macros::process_macro_control(platform),
                                                   tt::macros::kExitReleaseLimit);
                                             }});
  std::exit(code);
}
