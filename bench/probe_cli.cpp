// tt-probe: runs the latency probes with this system's network, for the comparison
// script beside it. Usage: tt-probe '<JSON list of probes>' <count>
// Prints the results as the commands reply them, then the wall time on a second line.

#include <chrono>
#include <cstdio>
#include <string>

#include "tt/platform/platform.hpp"
#include "tt/tools/probes.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tt-probe '<JSON list of probes>' <count>\n");
    return 2;
  }
  auto probes = tt::json::from_text<std::vector<tt::tools::Probe>>(argv[1]);
  if (!probes) {
    std::fprintf(stderr, "tt-probe: %s\n", probes.error().c_str());
    return 2;
  }
  const auto count = static_cast<std::uint32_t>(std::stoul(argv[2]));
  auto native = tt::platform::make_native_platform();
  const auto start = std::chrono::steady_clock::now();
  const auto results = tt::tools::run_probes(native->platform().reachability, native->platform().errors, *probes, count);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s\n%.6f\n", tt::tools::write_probe_results_json(results).c_str(), seconds);
  return 0;
}
