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

}  // namespace tt::shell
