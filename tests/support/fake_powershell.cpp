// A stand-in for Windows PowerShell in the query tests. It accepts exactly the command
// line the query runner gives (the four switches, then the progress prefix and one of
// the three fixed scripts) and answers from recorded files in the folder named by
// TT_FAKE_POWERSHELL_DIR: "<query>.out" is printed (missing: nothing), "<query>.exit"
// holds the exit code, and "<query>.hang" makes it wait for ever. <query> is drives,
// adapters or sensors. Any other command line is refused with exit code 9.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "tt/tools/powershell_queries.hpp"

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view prefix = "$ProgressPreference='SilentlyContinue';";
  if (argc != 6 || std::string_view(argv[1]) != "-NoLogo" || std::string_view(argv[2]) != "-NoProfile" ||
      std::string_view(argv[3]) != "-NonInteractive" || std::string_view(argv[4]) != "-Command" ||
      !std::string_view(argv[5]).starts_with(prefix)) {
    std::cerr << "unexpected arguments\n";
    return 9;
  }
  const std::string_view script = std::string_view(argv[5]).substr(prefix.size());
  const char* query = script == tt::tools::kDrivesQuery     ? "drives"
                      : script == tt::tools::kAdaptersQuery ? "adapters"
                      : script == tt::tools::kSensorsQuery  ? "sensors"
                                                            : nullptr;
  if (query == nullptr) {
    std::cerr << "unknown script\n";
    return 9;
  }
  const char* dir_text = std::getenv("TT_FAKE_POWERSHELL_DIR");
  if (dir_text == nullptr) return 9;
  const std::filesystem::path dir(dir_text);
  if (std::filesystem::exists(dir / (std::string(query) + ".hang"))) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::cout << read(dir / (std::string(query) + ".out")) << std::flush;
  std::cerr << "WARNING: recorded noise on the error output\n";
  const std::string code = read(dir / (std::string(query) + ".exit"));
  return code.empty() ? 0 : std::atoi(code.c_str());
}
