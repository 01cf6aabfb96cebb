#include "tt/shell/machine_facts.hpp"

#include "tt/tweaks/registry.hpp"

namespace tt::shell {

MachineFacts registry_machine_facts(const platform::Platform& platform) {
  return {[&platform] { return tweaks::read_hklm_string(platform, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid"); },
          [&platform] {
            return tweaks::read_hklm_string(platform, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                          "CurrentBuildNumber");
          }};
}

}  // namespace tt::shell
