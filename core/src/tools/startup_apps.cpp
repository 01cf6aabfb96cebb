#include "tt/tools/startup_apps.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tt/consent/confirm.hpp"
#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"
#include "tt/tools/file_walk.hpp"
#include "tt/tweaks/registry.hpp"

namespace tt::tools {

namespace {
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::uint32_t k64 = platform::key_access::wow64_64key;
constexpr std::uint32_t k32 = platform::key_access::wow64_32key;
}  // namespace

// id, label, approval subkey; Run key hive, path and view; folder variable and path; scope.
const std::array<StartupLocation, 5> kStartupLocations = {{
    {"hkcu-run", "Registry (current user)", "Run", tweaks::Hive::hkcu, kRunKey, 0, {}, {}, StartupScope::user},
    {"hklm-run", "Registry (all users)", "Run", tweaks::Hive::hklm, kRunKey, k64, {}, {}, StartupScope::machine},
    {"hklm-run32", "Registry (all users, 32-bit)", "Run32", tweaks::Hive::hklm, kRunKey, k32, {}, {},
     StartupScope::machine},
    {"user-folder", "Startup folder (current user)", "StartupFolder", std::nullopt, {}, 0, "APPDATA",
     {"Microsoft", "Windows", "Start Menu", "Programs", "Startup"}, StartupScope::user},
    {"common-folder", "Startup folder (all users)", "StartupFolder", std::nullopt, {}, 0, "ProgramData",
     {"Microsoft", "Windows", "Start Menu", "Programs", "StartUp"}, StartupScope::machine},
}};

namespace {

constexpr std::uint64_t kUnixEpochInFiletimeSeconds = 11'644'473'600;
constexpr std::uint32_t kFirstUnknownType = 12;

tweaks::Hive approval_hive(const StartupLocation& location) {
  return location.scope == StartupScope::user ? tweaks::Hive::hkcu : tweaks::Hive::hklm;
}

std::string approval_key(const StartupLocation& location) {
  return fmt::format("{}\\{}", kApprovalKey, location.approval_subkey);
}

struct Found {
  std::string name;
  std::string command;
};

std::vector<Found> registry_entries(const platform::Platform& p, const StartupLocation& location) {
  std::vector<Found> found;
  for (tweaks::NamedRegValue& value : tweaks::enum_values(p, *location.run_hive, location.run_key, location.view)) {
    // The key's default value is no startup entry.
    if (value.name.empty() || value.data.type >= kFirstUnknownType) continue;
    found.push_back({std::move(value.name), tweaks::text_of(value.data).value_or("")});
  }
  return found;
}

// The files of a startup folder: folders, links and junctions are no startup entries, and
// neither is the folder's own desktop.ini.
std::vector<Found> folder_entries(const platform::Platform& p, const StartupLocation& location) {
  std::vector<Found> found;
  const auto folder = env_folder(p.env, location.folder_variable, location.folder_components);
  if (!folder) return found;
  auto open = p.file_tree.open_folder(*folder, true);
  if (!open) return found;
  (void)(*open)->list([&](platform::FolderEntry&& entry) {
    if (entry.facts.is_folder || entry.facts.is_name_surrogate()) return;
    std::string name = text::path_to_utf8(entry.name);
    if (text::iequals(name, "desktop.ini")) return;
    found.push_back({name, text::path_to_utf8(*folder / entry.name)});
  });
  return found;
}

std::string_view scope_text(StartupScope scope) { return scope == StartupScope::user ? "user" : "machine"; }

}  // namespace

std::vector<StartupApp> list_startup_apps(const platform::Platform& p, std::span<const StartupLocation> locations) {
  std::vector<StartupApp> apps;
  for (const StartupLocation& location : locations) {
    auto found = location.run_hive ? registry_entries(p, location) : folder_entries(p, location);
    for (Found& f : found) {
      StartupApp app;
      app.id = fmt::format("{}|{}", location.id, f.name);
      app.enabled = startup_entry_enabled(p, location, f.name);
      app.name = std::move(f.name);
      app.command = std::move(f.command);
      app.location = std::string(location.label);
      app.scope = std::string(scope_text(location.scope));
      apps.push_back(std::move(app));
    }
  }
  return apps;
}

bool startup_entry_enabled(const platform::Platform& p, const StartupLocation& location, std::string_view name) {
  const auto data = tweaks::read_reg_data(p, approval_hive(location), approval_key(location), name);
  if (!data || data->bytes.empty()) return true;
  return (data->bytes[0] & 1) == 0;
}

std::array<std::uint8_t, 12> approval_value(bool enabled, std::uint64_t unix_seconds) {
  std::array<std::uint8_t, 12> bytes{};
  if (enabled) {
    bytes[0] = 2;
    return bytes;
  }
  bytes[0] = 3;
  const std::uint64_t filetime = (unix_seconds + kUnixEpochInFiletimeSeconds) * 10'000'000;
  for (std::size_t i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::uint8_t>(filetime >> (8 * i));
  return bytes;
}

Result<consent::Consented<StartupApp>> set_startup_entry_with_consent(const platform::Platform& p, std::string_view id,
                                                                      bool enabled, consent::PromptLock& prompts,
                                                                      std::string_view site) {
  const std::size_t bar = id.find('|');
  const std::string_view shown_name = bar == std::string_view::npos ? std::string_view() : id.substr(bar + 1);
  auto agreed = consent::ask(
      prompts, p.boxes,
      fmt::format("{} \"{}\" at Windows startup for {}?\n\nThis is the same switch as Task Manager's Startup tab and "
                  "can be changed back anytime.",
                  enabled ? "Enable" : "Disable", shown_name, site));
  if (!agreed) return fail(std::move(agreed.error()));

  // The entry is looked up after the box: it may have gone while the user read it.
  std::vector<StartupApp> apps = list_startup_apps(p);
  const auto entry = std::find_if(apps.begin(), apps.end(), [&](const StartupApp& a) { return a.id == id; });
  if (entry == apps.end()) return fail("That startup entry no longer exists");
  const auto location = std::find_if(kStartupLocations.begin(), kStartupLocations.end(), [&](const auto& l) {
    return id.size() > l.id.size() && id.starts_with(l.id) && id[l.id.size()] == '|';
  });
  if (location == kStartupLocations.end()) return fail("Unknown startup location");
  const std::string name(id.substr(location->id.size() + 1));

  const auto bytes = approval_value(enabled, p.time.unix_seconds());
  const auto root = location->scope == StartupScope::user ? platform::RegRoot::current_user
                                                          : platform::RegRoot::local_machine;
  auto key = p.registry.create_key(root, text::to_utf16(approval_key(*location)), tweaks::kRegWriteAccess);
  if (!key) {
    if (location->scope == StartupScope::machine && key.error() == platform::err::access_denied) {
      return fail(
          "Changing all-users startup entries needs administrator rights. Run Tarnvik Rereva as administrator.");
    }
    return fail(fmt::format("Couldn't open the startup settings: {}", platform::os_error_text(p.errors, key.error())));
  }
  if (auto set = (*key)->set_value(text::to_utf16(name), platform::reg_type::binary, bytes); !set) {
    return fail(fmt::format("Couldn't change {}: {}", entry->name, platform::os_error_text(p.errors, set.error())));
  }
  entry->enabled = startup_entry_enabled(p, *location, name);
  return consent::Consented<StartupApp>{std::move(*entry), std::move(*agreed)};
}

}  // namespace tt::tools
