#pragma once
// Fixed facts of a pretend PC: a machine identifier and a Windows 11 build.

#include <optional>
#include <string>
#include <string_view>

#include "tt/shell/machine_facts.hpp"

namespace tt::shell {

inline constexpr std::string_view kSeedMachineGuid = "3f9c2a6e-8d41-4b7a-9e05-6c1d2f8a4b93";
inline constexpr std::string_view kSeedBuildNumber = "22631";

inline MachineFacts seeded_machine_facts() {
  return {[] { return std::optional<std::string>(kSeedMachineGuid); },
          [] { return std::optional<std::string>(kSeedBuildNumber); }};
}

}  // namespace tt::shell
