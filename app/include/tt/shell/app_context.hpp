#pragma once
// The application configuration: identity, the embedded pages with their content-security
// policy, and the permission list that decides which caller may invoke which command
// before the dispatcher sees the call. Fixed at build time; nothing is read at run time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/pages/pages.hpp"
#include "tt/shell/navigation.hpp"
#include "tt/webview/framework.hpp"

namespace tt::shell {

inline constexpr std::string_view kProductName = "Tarnvik Rereva Free";
inline constexpr std::string_view kVersion = "1.4.0";
inline constexpr std::string_view kEdition = "free";
inline constexpr std::string_view kIdentifier = "example.tarnvik.rereva";
inline constexpr std::string_view kPackageName = "nolvo-tweaks";
inline constexpr std::string_view kMainWindow = "main";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
    "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:3000; object-src 'none'; "
    "base-uri 'none'";


// Every command of the window's command table, granted or not.
inline constexpr std::string_view kWindowCommands[] = {
    "native_info",     "app_identity",   "tweak_status",        "open_system_restore", "apply_tweaks",
    "restore_tweaks",  "ping_targets",   "kill_processes",      "show_crosshair",      "hide_crosshair",
    "route_tunnel_keygen", "route_tunnel_status", "route_tunnel_connect", "route_tunnel_disconnect"};

// One command's two permissions: "allow-" and "deny-" with "_" written as "-".
struct Permission {
  std::string command;
  std::string allow;
  std::string deny;
};

// The one grant: these windows, pages of these kinds, these permissions.
struct Capability {
  std::vector<std::string> windows;
  bool local_pages = true;
  // "https://<host>/*" for the site's host and its "www." twin.
  std::vector<std::string> remote_patterns;
  std::vector<std::string> granted;  // "allow-..." permissions
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<std::string> icons;
  std::vector<Permission> manifest;  // sorted by command name
  Capability capability;

  // An embedded page by its path ("/index.html"); HTML pages carry the policy.
  std::optional<webview::Asset> asset(std::string_view path) const;
  // Nothing to let the call through, else "Command {} not allowed by ACL".
  std::optional<std::string> check_access(const webview::Caller& caller, std::string_view command) const;

  // The https origins the remote patterns stand for.
  std::vector<std::string> remote_origins;
};

// The policy sent with one embedded HTML page, its script hashes added to script-src.
std::string page_policy(std::string_view path);

// Builds the configuration for the site (its host names the remote pages).
AppContext app_context(const ParsedUrl& site);

}  // namespace tt::shell
