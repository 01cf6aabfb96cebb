#pragma once
// The tunnel service: the tunnel file in a folder only administrators and the system
// may open, and WireGuard for Windows' tunnel service installed from it, queried with
// sc.exe and removed. Nothing of it is remembered in the process: every status is
// read afresh.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tunnel/relay_config.hpp"

namespace tt::tunnel {

inline constexpr std::string_view kTunnelName = "NolvoRoute";
inline constexpr std::string_view kServiceName = "WireGuardTunnel$NolvoRoute";

inline constexpr std::string_view kInstallWireGuard =
    "WireGuard for Windows is not installed. Install it from its official web site, then press Connect again.";
inline constexpr std::string_view kNotAdministrator = "Run Tarnvik Rereva as administrator to start Nolvo Route.";
// Followed by why.
inline constexpr std::string_view kCouldNotStart = "WireGuard could not start the tunnel: ";
inline constexpr std::string_view kDidNotStart = "The tunnel did not start. Check that WireGuard is up to date.";
// Each followed by why.
inline constexpr std::string_view kStatusUnread = "Couldn't read the tunnel's status: ";
inline constexpr std::string_view kNotRemoved = "Couldn't remove the tunnel: ";
inline constexpr std::string_view kFileNotDeleted = "Couldn't delete the tunnel file: ";

// How long one child program may run before it is ended.
inline constexpr std::chrono::seconds kChildLimit{60};
// How long the service gets to reach RUNNING, and how often it is asked.
inline constexpr std::chrono::seconds kStartLimit{8};
inline constexpr std::chrono::milliseconds kPollInterval{250};

struct TunnelStatus {
  bool wireguard_installed = false;
  bool connected = false;
  friend bool operator==(const TunnelStatus&, const TunnelStatus&) = default;
};

// The time and the waiting of the service's start, apart so tests can run it on a
// clock of their own.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SteadyPacer final : public Pacer {
 public:
  std::chrono::steady_clock::time_point now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// <ProgramFiles>\WireGuard\wireguard.exe, read on every call; an empty ProgramFiles
// counts as unset.
std::filesystem::path wireguard_exe_path(const platform::Platform& p);
// <data folder>\route and the tunnel file NolvoRoute.conf in it.
std::filesystem::path route_dir(const platform::Platform& p);
std::filesystem::path tunnel_config_path(const platform::Platform& p);

// The tunnel file: WireGuard's configuration format, one line feed after every line.
std::string tunnel_file_text(const TunnelConfig& config, std::string_view private_key);

// {"wireguardInstalled":B,"connected":B}
std::string write_tunnel_status_json(const TunnelStatus& status);

// Runs a program hidden, ended after kChildLimit. Its output is standard output then
// standard error, invalid UTF-8 replaced. Exit code 0 gives the output as it is; any
// other the output without surrounding white space as the failure; a program that
// cannot be started, or is ended, the system's description of why.
Result<std::string> run_hidden(const platform::Platform& p, const std::string& program,
                               std::span<const std::string> args);

// True only when `sc.exe query` of the service succeeds and says RUNNING.
bool tunnel_service_running(const platform::Platform& p);
// The status read afresh. sc.exe's answer that the service is not installed is "not
// connected"; any other failure of the query is the status that could not be read,
// never "not connected".
Result<TunnelStatus> tunnel_status(const platform::Platform& p);

Result<TunnelStatus> route_tunnel_status_job(const platform::Platform& p);
// Installs the tunnel for a checked configuration and the private key text, then waits
// for the service to run. The key text is wiped when done.
Result<TunnelStatus> route_tunnel_connect_job(const platform::Platform& p, Pacer& pacer, const TunnelConfig& config,
                                              std::string private_key);
// Removes the service and the tunnel file, then reads the status. A service that could
// not be removed, a tunnel file left behind and a status that could not be read are
// each the failure, with why; the file is deleted in any case.
Result<TunnelStatus> route_tunnel_disconnect_job(const platform::Platform& p);

}  // namespace tt::tunnel

namespace tt::json {
template <>
struct Record<tunnel::TunnelStatus> {
  static constexpr std::string_view name = "TunnelStatus";
  static constexpr auto fields = std::make_tuple(required("wireguardInstalled", &tunnel::TunnelStatus::wireguard_installed),
                                                 required("connected", &tunnel::TunnelStatus::connected));
};
}  // namespace tt::json
