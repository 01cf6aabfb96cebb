#include "tt/tunnel/service_control.hpp"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "tt/files/atomic_file.hpp"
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

Result<std::string> run_system_program(const platform::Platform& p, std::string_view file_name,
                                       std::span<const std::string> args) {
  auto program = system_program(p, file_name);
  if (!program) return fail(std::move(program.error()));
  return run_hidden(p, *program, args);
}

std::string wireguard(const platform::Platform& p) { return text::path_to_exact_text(wireguard_exe_path(p)); }

void uninstall_service(const platform::Platform& p) {
  const std::vector<std::string> args{"/uninstalltunnelservice", std::string(kTunnelName)};
  ignore_failure(run_hidden(p, wireguard(p), args), "there may be no tunnel service to remove");
}

// The route folder, made for secrets: the data folder first (taken back when someone
// else made it, set aside when it cannot be, as a link in its place), then the route
// folder itself, locked to administrators and the system before anything is written into
// it or handed to WireGuard from it. A link in the route folder's place is set aside too.
Result<void> create_route_dir(const platform::Platform& p) {
  if (auto data = tweaks::own_data_folder(p.files, tweaks::data_dir(p), tweaks::IfMissing::create); !data) {
    return fail(platform::os_error_text(p.errors, data.error()));
  }
  auto route = p.files.create_private_directory(route_dir(p));
  if (!route && route.error() == platform::err::directory_expected && tweaks::set_aside(p.files, route_dir(p))) {
    route = p.files.create_private_directory(route_dir(p));
  }
  if (!route) return fail(platform::os_error_text(p.errors, route.error()));
  return {};
}

// Whether the route folder is there and the program's own, so that what is done to the
// file in it (deleting it) is done to the program's file and to nothing a link in a
// folder's place leads to.
bool route_dir_is_own(const platform::Platform& p) {
  const auto data = tweaks::own_data_folder(p.files, tweaks::data_dir(p), tweaks::IfMissing::leave);
  return data && !*data && p.files.create_private_directory(route_dir(p));
}

// The file is written fresh (a new file moved into place), so it takes the locked
// folder's access list rather than keeping one that an earlier file had.
Result<void> write_tunnel_file(const platform::Platform& p, const TunnelConfig& config, std::string& private_key) {
  std::string text = tunnel_file_text(config, private_key);
  platform::wipe(private_key);
  auto written = files::write_file_atomically(p.files, tunnel_config_path(p), text);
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
  auto run = p.processes.run_hidden_bounded(program, args, kChildLimit);
  if (!run) return fail(platform::os_error_text(p.errors, run.error()));
  std::string output = text::from_utf8_lossy(run->out) + text::from_utf8_lossy(run->err);
  if (run->exit_code == 0) return output;
  return fail(std::string(text::trim(output)));
}

bool tunnel_service_running(const platform::Platform& p) {
  const std::vector<std::string> args{"query", std::string(kServiceName)};
  const auto output = run_system_program(p, "sc.exe", args);
  return output && output->find("RUNNING") != std::string::npos;
}

TunnelStatus tunnel_status(const platform::Platform& p) {
  const bool installed = p.files.file_exists(wireguard_exe_path(p));
  return TunnelStatus{installed, tunnel_service_running(p)};
}

TunnelStatus route_tunnel_status_job(const platform::Platform& p) { return tunnel_status(p); }

Result<TunnelStatus> route_tunnel_connect_job(const platform::Platform& p, Pacer& pacer, const TunnelConfig& config,
                                              std::string private_key) {
  struct Wiper {
    std::string& key;
    ~Wiper() { platform::wipe(key); }
  } wiper{private_key};

  if (!p.files.file_exists(wireguard_exe_path(p))) return fail(std::string(kInstallWireGuard));
  if (!p.elevation.is_user_an_admin()) return fail(std::string(kNotAdministrator));
  // A second connect replaces the first tunnel.
  uninstall_service(p);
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

TunnelStatus route_tunnel_disconnect_job(const platform::Platform& p) {
  if (p.files.file_exists(wireguard_exe_path(p))) uninstall_service(p);
  if (route_dir_is_own(p)) {
    ignore_failure(p.files.remove_file(tunnel_config_path(p)), "there may be no file; the status tells what is left");
  }
  return tunnel_status(p);
}

}  // namespace tt::tunnel
