#pragma once
// The two facts about the PC that native info and the device identity read from the
// Windows registry under HKEY_LOCAL_MACHINE:
//   SOFTWARE\Microsoft\Cryptography            MachineGuid
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion  CurrentBuildNumber
// Each reader gives the value's text, or nothing when it is absent or not text.
//
// They are function objects so tests can give a PC any facts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tt/platform/platform.hpp"

namespace tt::shell {

struct MachineFacts {
  std::function<std::optional<std::string>()> machine_guid;
  std::function<std::optional<std::string>()> current_build_number;
};

// This PC's facts, read from its registry on every call.
MachineFacts registry_machine_facts(const platform::Platform& platform);

// Fixed facts for tests: a machine identifier and a Windows 11 build.
inline constexpr std::string_view kSeedMachineGuid = "3f9c2a6e-8d41-4b7a-9e05-6c1d2f8a4b93";
inline constexpr std::string_view kSeedBuildNumber = "22631";

inline MachineFacts seeded_machine_facts() {
  return {[] { return std::optional<std::string>(kSeedMachineGuid); },
          [] { return std::optional<std::string>(kSeedBuildNumber); }};
}

}  // namespace tt::shell
