#include "tt/tunnel/service_control.hpp"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::tunnel {
namespace {

// A program of the system folder by its full path: the process is elevated, and a
// search would look in the current folder first.
Result<std::string> system_program(const platform::Platform& p, std::string_view file_name) {
  auto path = p.programs.system_program_path(file_name);
  if (!path) return fail(platform::os_error_text(p.errors, path.error()));
  return std::move(*path);
}

// sc.exe's exit code for a service that is not installed.
constexpr std::uint32_t kServiceDoesNotExist = 1060;

// A program that ran to its end: its exit code and its output, standard output then
// standard error, invalid UTF-8 replaced.
struct Finished {
  std::uint32_t exit_code = 0;
  std::string output;
};

Result<Finished> run_to_end(const platform::Platform& p, const std::string& program,
                            std::span<const std::string> args) {
  auto run = p.processes.run_hidden_bounded(program, args, kChildLimit);
  if (!run) return fail(platform::os_error_text(p.errors, run.error()));
  return Finished{run->exit_code, text::from_utf8_lossy(run->out) + text::from_utf8_lossy(run->err)};
}

Result<std::string> run_system_program(const platform::Platform& p, std::string_view file_name,
                                       std::span<const std::string> args) {
  auto program = system_program(p, file_name);
  if (!program) return fail(std::move(program.error()));
  return run_hidden(p, *program, args);
}

enum class ServiceState { absent, installed, running };

// What sc.exe tells of the tunnel's service; its failure to tell is an error, never
// "not running".
Result<ServiceState> query_service(const platform::Platform& p) {
  auto program = system_program(p, "sc.exe");
  if (!program) return fail(std::move(program.error()));
  const std::vector<std::string> args{"query", std::string(kServiceName)};
  auto run = run_to_end(p, *program, args);
  if (!run) return fail(std::move(run.error()));
  if (run->exit_code == kServiceDoesNotExist) return ServiceState::absent;
  if (run->exit_code != 0) {
    const std::string_view said = text::trim(run->output);
    if (said.empty()) return fail(fmt::format("sc.exe ended with exit code {}", run->exit_code));
    return fail(std::string(said));
  }
  return run->output.find("RUNNING") != std::string::npos ? ServiceState::running : ServiceState::installed;
}

Result<TunnelStatus> status_of(const platform::Platform& p, const Result<ServiceState>& service) {
  if (!service) return fail(std::string(kStatusUnread) + service.error());
  return TunnelStatus{p.files.file_exists(wireguard_exe_path(p)), *service == ServiceState::running};
}

std::string wireguard(const platform::Platform& p) { return text::path_to_exact_text(wireguard_exe_path(p)); }

Result<std::string> uninstall_service(const platform::Platform& p) {
  const std::vector<std::string> args{"/uninstalltunnelservice", std::string(kTunnelName)};
  return run_hidden(p, wireguard(p), args);
}

// The route folder, made for secrets: the data folder first (taken back when someone
// else made it, set aside when it cannot be, as a link in its place), then the route
// folder itself, locked to administrators and the system before anything is written into
// it or handed to WireGuard from it. What cannot be made the program's own in the route
// folder's place (a link, say) is set aside too.
Result<void> create_route_dir(const platform::Platform& p) {
  if (auto data = tweaks::own_data_folder(p.files, p.crypto, tweaks::data_dir(p), tweaks::IfMissing::create); !data) {
    return fail(platform::os_error_text(p.errors, data.error()));
  }
  auto route = tweaks::own_data_folder(p.files, p.crypto, route_dir(p), tweaks::IfMissing::create,
                                       platform::FolderUse::secrets);
  if (!route) return fail(platform::os_error_text(p.errors, route.error()));
  return {};
}

// Whether the route folder is there and the program's own, so that what is done to the
// file in it (deleting it) is done to the program's file and to nothing a link in a
// folder's place leads to.
bool route_dir_is_own(const platform::Platform& p) {
  const auto data = tweaks::own_data_folder(p.files, p.crypto, tweaks::data_dir(p), tweaks::IfMissing::leave);
  return data && !*data && p.files.create_private_directory(route_dir(p));
}

// The file is written fresh (a new file moved into place), so it takes the locked
// folder's access list rather than keeping one that an earlier file had.
Result<void> write_tunnel_file(const platform::Platform& p, const TunnelConfig& config, std::string& private_key) {
  std::string text = tunnel_file_text(config, private_key);
  platform::wipe(private_key);
  auto written = tweaks::write_data_file(p.files, p.crypto, tunnel_config_path(p), text);
  platform::wipe(text);
  if (!written) return fail(platform::os_error_text(p.errors, written.error().error));
  return {};
}

}  // namespace

std::chrono::steady_clock::time_point SteadyPacer::now() const { return std::chrono::steady_clock::now(); }

void SteadyPacer::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::filesystem::path wireguard_exe_path(const platform::Platform& p) {
  // An empty value counts as unset: a relative path would start whatever sits in the
  // current folder, as administrator.
  const auto program_files = p.env.get("ProgramFiles");
  const bool usable = program_files && !program_files->empty();
  const std::filesystem::path root = usable ? text::path_from_utf8(*program_files) : p.program_files_fallback;
  return root / "WireGuard" / "wireguard.exe";
}

std::filesystem::path route_dir(const platform::Platform& p) { return tweaks::data_dir(p) / "route"; }

std::filesystem::path tunnel_config_path(const platform::Platform& p) {
  return route_dir(p) / text::path_from_utf8(fmt::format("{}.conf", kTunnelName));
}

std::string tunnel_file_text(const TunnelConfig& config, std::string_view private_key) {
  const std::string port = std::to_string(config.endpoint_port);
  const std::string_view head[] = {"[Interface]\nPrivateKey = ", private_key, "\nAddress = ", config.address,
                                   "\nMTU = 1380\n\n[Peer]\nPublicKey = ", config.server_public_key,
                                   "\nEndpoint = ", config.endpoint_ip, ":", port, "\nAllowedIPs = "};
  constexpr std::string_view kTail = "\nPersistentKeepalive = 25\n";
  // Sized once, so that no copy of the private key is left behind in a freed buffer.
  std::size_t size = kTail.size();
  for (const std::string_view part : head) size += part.size();
  for (const std::string& route : config.allowed_ips) size += route.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string_view part : head) text += part;
  for (std::size_t i = 0; i < config.allowed_ips.size(); ++i) {
    if (i > 0) text += ", ";
    text += config.allowed_ips[i];
  }
  text += kTail;
  return text;
}

std::string write_tunnel_status_json(const TunnelStatus& status) { return json::to_compact(status); }

Result<std::string> run_hidden(const platform::Platform& p, const std::string& program,
                               std::span<const std::string> args) {
  auto run = run_to_end(p, program, args);
  if (!run) return fail(std::move(run.error()));
  if (run->exit_code == 0) return std::move(run->output);
  return fail(std::string(text::trim(run->output)));
}

bool tunnel_service_running(const platform::Platform& p) {
  const auto service = query_service(p);
  return service && *service == ServiceState::running;
}

Result<TunnelStatus> tunnel_status(const platform::Platform& p) { return status_of(p, query_service(p)); }

Result<TunnelStatus> route_tunnel_status_job(const platform::Platform& p) { return tunnel_status(p); }

Result<TunnelStatus> route_tunnel_connect_job(const platform::Platform& p, Pacer& pacer, const TunnelConfig& config,
                                              std::string private_key) {
  struct Wiper {
    std::string& key;
    ~Wiper() { platform::wipe(key); }
  } wiper{private_key};

  if (!p.files.file_exists(wireguard_exe_path(p))) return fail(std::string(kInstallWireGuard));
  if (!p.elevation.is_user_an_admin()) return fail(std::string(kNotAdministrator));
  // A second connect replaces the first tunnel; a failure to remove it shows in the
  // install that follows.
  ignore_failure(uninstall_service(p), "there may be no tunnel service to remove");
  if (auto dir = create_route_dir(p); !dir) return fail(std::move(dir.error()));
  const std::string folder = text::path_to_exact_text(route_dir(p));
  const std::vector<std::string> lock_down{folder,       "/inheritance:r",         "/grant:r",
                                           "*S-1-5-18:(OI)(CI)F", "/grant:r", "*S-1-5-32-544:(OI)(CI)F"};
  if (auto locked = run_system_program(p, "icacls.exe", lock_down); !locked) return fail(std::move(locked.error()));
  if (auto written = write_tunnel_file(p, config, private_key); !written) return fail(std::move(written.error()));

  const std::string file = text::path_to_exact_text(tunnel_config_path(p));
  const std::vector<std::string> install{"/installtunnelservice", file};
  if (auto installed = run_hidden(p, wireguard(p), install); !installed) {
    ignore_failure(p.files.remove_file(tunnel_config_path(p)),
                   "the failed start is what the caller hears; the next connect writes the file anew");
    return fail(std::string(kCouldNotStart) + installed.error());
  }

  // The time is read before each query, so the first runs at once and none starts
  // after the limit. A time-out leaves the service and the file in place.
  const auto start = pacer.now();
  for (;;) {
    if (pacer.now() - start >= kStartLimit) return fail(std::string(kDidNotStart));
    if (tunnel_service_running(p)) return tunnel_status(p);
    pacer.sleep_for(kPollInterval);
  }
}

Result<TunnelStatus> route_tunnel_disconnect_job(const platform::Platform& p) {
  Result<std::string> removed;
  if (p.files.file_exists(wireguard_exe_path(p))) removed = uninstall_service(p);
  // The file holds the private key, so it goes even while the service stays. Only a file
  // in folders of the program's own is one: a link put in a folder's place never turns
  // the deletion to a file elsewhere.
  const auto deleted = route_dir_is_own(p) ? p.files.remove_file(tunnel_config_path(p))
                                           : platform::SysResult<void>(platform::sys_fail(platform::err::path_not_found));
  const auto service = query_service(p);
  // WireGuard refuses as well to remove a service that is not there: only a service
  // that may still be installed makes a failed removal the answer.
  if (!removed && !(service && *service == ServiceState::absent)) {
    return fail(std::string(kNotRemoved) + removed.error());
  }
  if (!deleted && !platform::is_missing(deleted.error())) {
    return fail(std::string(kFileNotDeleted) + platform::os_error_text(p.errors, deleted.error()));
  }
  return status_of(p, service);
}

}  // namespace tt::tunnel
