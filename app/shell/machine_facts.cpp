#include "machine_facts.hpp"

#include "tt/spec/registry.hpp"

namespace tt::shell {

MachineFacts registry_machine_facts(const platform::Platform& platform) {
  return {[&platform] { return spec::read_hklm_string(platform, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid"); },
          [&platform] {
            return spec::read_hklm_string(platform, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                          "CurrentBuildNumber");
          }};
}

}  // namespace tt::shell
