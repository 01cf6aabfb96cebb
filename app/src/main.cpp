// Tarnvik Rereva Free: start-up.
//
// Until the desktop window is in place, a start shows what the program already has:
// the built-in catalogue, the data folder, the elevation the platform reports and the
// Windows build the registry names.

#include <fmt/format.h>

#include <cstddef>

#include "tt/platform/platform.hpp"
#include "tt/spec/catalogue.hpp"
#include "tt/spec/data_folder.hpp"
#include "tt/spec/registry.hpp"
#include "tt/text/paths.hpp"

int main() {
  const auto native = tt::platform::make_native_platform();
  tt::platform::Platform& platform = native->platform();

  const tt::spec::Spec& spec = tt::spec::init_builtin_spec();
  std::size_t with_ops = 0;
  for (const auto& tweak : spec.tweaks) with_ops += tweak.ops.empty() ? 0 : 1;

  fmt::print("Tarnvik Rereva Free 1.4.0\n");
  fmt::print("catalogue: {} tweaks, {} with operations\n", spec.tweaks.size(), with_ops);
  fmt::print("data folder: {}\n", tt::text::path_to_utf8(tt::spec::data_dir(platform)));
  fmt::print("elevated: {}\n", platform.elevation.is_user_an_admin() ? "yes" : "no");
  fmt::print("Windows build: {}\n",
             tt::spec::read_hklm_string(platform, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber")
                 .value_or("unknown"));
  return 0;
}
