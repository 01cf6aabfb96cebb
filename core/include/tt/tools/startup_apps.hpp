#pragma once
// The programs Windows starts at sign-in, from the Run keys and the startup folders,
// and the switch that turns one on or off: the 12-byte approval value that Task
// Manager's Startup tab writes. The Run keys and folders themselves are only read, so
// an entry can always be switched back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/consent/confirm.hpp"
#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tweaks/catalogue.hpp"

namespace tt::tools {

enum class StartupScope : std::uint8_t { user, machine };

// Where startup entries come from: a Run key's values or a startup folder's files.
struct StartupLocation {
  std::string_view id;
  std::string_view label;
  std::string_view approval_subkey;  // below ...\Explorer\StartupApproved
  // A registry row: the Run key's hive and path, and the view it is read in
  // (KEY_WOW64_64KEY, KEY_WOW64_32KEY or 0 for the default view).
  std::optional<tweaks::Hive> run_hive;
  std::string_view run_key;
  std::uint32_t view = 0;
  // A folder row: the environment variable naming the base folder and the folders below.
  std::string_view folder_variable;
  std::array<std::string_view, 5> folder_components{};
  StartupScope scope = StartupScope::user;
};

extern const std::array<StartupLocation, 5> kStartupLocations;

inline constexpr std::string_view kApprovalKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";

struct StartupApp {
  std::string id;       // "{location id}|{name}"
  std::string name;     // the value's name, or the file's name with its extension
  std::string command;  // the value's text, unexpanded, or the file's full path
  std::string location;  // the location's label
  std::string scope;     // "user" or "machine"
  bool enabled = true;
};

// Every entry of every location, in table order and then in the order Windows lists
// them. Never fails: what cannot be read is left out. The two startup-folder rows list
// nothing yet (they wait for the file tools' folder listing).
std::vector<StartupApp> list_startup_apps(const platform::Platform& p,
                                          std::span<const StartupLocation> locations = kStartupLocations);

// Whether the entry is on: true unless its approval value's first byte is odd.
bool startup_entry_enabled(const platform::Platform& p, const StartupLocation& location, std::string_view name);

// The approval value: 02 and eleven zero bytes for on; 03 00 00 00 and the time of the
// change (whole seconds, as a little-endian FILETIME) for off.
std::array<std::uint8_t, 12> approval_value(bool enabled, std::uint64_t unix_seconds);

// The web's switch of the entry `id` ("{location id}|{name}"): the user's consent for
// `site` in a box, then the approval value written. Gives the entry with its new state,
// with the prompt lock still held for the caller's reply.
Result<consent::Consented<StartupApp>> set_startup_entry_with_consent(const platform::Platform& p, std::string_view id,
                                                                      bool enabled, consent::PromptLock& prompts,
                                                                      std::string_view site);

}  // namespace tt::tools

template <>
struct tt::json::Record<tt::tools::StartupApp> {
  using T = tt::tools::StartupApp;
  static constexpr std::string_view name = "StartupApp";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("name", &T::name), required("command", &T::command),
                      required("location", &T::location), required("scope", &T::scope),
                      required("enabled", &T::enabled));
};
