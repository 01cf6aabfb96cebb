// The route tunnel on the Linux stand-in: the window's commands against the stand-in
// service manager, with wireguard.exe and icacls.exe played by small programs of the
// test's own that record how they were called.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/ranges.h>

#include "files_linux.hpp"
#include "processes_linux.hpp"
#include "programs_linux.hpp"
#include "service_manager_linux.hpp"
#include "shell/shell_support.hpp"
#include "support/fixed_machine_facts.hpp"
#include "support/test_platform.hpp"
#include "support/tree_files.hpp"
#include "tt/tunnel/tunnel.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::platform::linux_backend {
namespace {

using testing::read_bytes;
using testing::write_bytes;

constexpr std::string_view kConfig =
    R"({"config":{"address":"10.7.0.2/32","serverPublicKey":"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",)"
    R"("endpointIp":"203.0.113.7","endpointPort":51820,"allowedIps":["198.51.100.0/24","192.0.2.0/28"]}})";

void write_program(const std::filesystem::path& path, const std::string& script) {
  write_bytes(path, "#!/bin/sh\n" + script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The names of a stand-in PC's folders below the test's temporary folder: bytes that
// need not be UTF-8, as a Linux name may be.
struct FolderNames {
  std::string state = "state";
  std::string program_files = "Program Files";
  std::string program_data = "ProgramData";
};

// A PC on the stand-in.
struct StandInPc {
  explicit StandInPc(FolderNames folder_names = {}) : names(std::move(folder_names)) {
    tp.env.set("ProgramFiles", text::path_to_exact_text(dir.path() / names.program_files));
    tp.env.set("ProgramData", text::path_to_exact_text(dir.path() / names.program_data));
    std::filesystem::create_directories(services);
  }

  // A wireguard.exe that installs and removes the tunnel's service in the stand-in.
  void install_wireguard() {
    const std::string service = text::path_to_exact_text(services) + "/WireGuardTunnel\\$NolvoRoute";
    write_program(tunnel::wireguard_exe_path(p),
                  "echo \"wireguard.exe $*\" >> '" + text::path_to_exact_text(log) + "'\n"
                  "case \"$1\" in\n"
                  "  /installtunnelservice) cp \"$2\" '" + text::path_to_exact_text(seen) + "' && printf RUNNING > \"" +
                      service + "\" ;;\n"
                  "  /uninstalltunnelservice) rm -f \"" + service + "\" ;;\n"
                  "esac\n");
  }
  void install_icacls(int exit_code = 0) {
    write_program(system / "icacls.exe", "echo \"icacls.exe $*\" >> '" + text::path_to_exact_text(log) +
                                             "'\necho processed\nexit " + std::to_string(exit_code) + "\n");
  }

  std::string dispatch(std::string_view command, std::string_view args = "{}") {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(dispatcher.dispatch({{"main", std::string(testing::kBootPage)}, std::string(command),
                                     std::string(args), reply}));
    return reply->get();
  }

  const FolderNames names;
  testing::TempDir dir;
  const std::filesystem::path state = dir.path() / names.state;
  const std::filesystem::path system = state / "System32";
  const std::filesystem::path services = state / "services";
  const std::filesystem::path log = dir.path() / "programs.log";
  const std::filesystem::path seen = dir.path() / "installed.conf";
  PosixFileSystem files;
  PosixLauncher posix;
  StandInServiceLauncher launcher{posix, system, services};
  StandInPrograms programs{state / "scheduled-tasks", system};
  testing::TestPlatform tp{{.files = &files, .processes = &launcher, .programs = &programs}};
  Platform& p = tp.platform;
  shell::Dispatcher dispatcher{
      std::make_shared<shell::CommandContext>(shell::CommandContext{
          p, shell::AppState{std::make_shared<tweaks::BackupStore>(dir.path() / "backup.json")},
          shell::seeded_machine_facts(), shell::EngineOps{}, {}}),
      std::make_shared<shell::BlockingPool>()};
};

class StandInTunnel : public ::testing::Test, public StandInPc {};

TEST(StandInTunnelFolders, ConnectStatusAndDisconnectThroughTheCommandsWhateverBytesNameTheFolders) {
  struct Case {
    std::string_view what;
    FolderNames names;
  };
  const Case cases[] = {
      {"UTF-8 names", {}},
      {"a state folder whose name is not UTF-8", {.state = "state-\xFF"}},
      {"a ProgramFiles whose name is not UTF-8", {.program_files = "Program Files-\xFF"}},
      {"a ProgramData whose name is not UTF-8", {.program_data = "ProgramData-\xFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInPc pc(c.names);
    pc.install_wireguard();
    pc.install_icacls();
    const std::string key = pc.dispatch("route_tunnel_keygen");
    ASSERT_TRUE(key.starts_with("ok \"")) << key;
    EXPECT_EQ(pc.dispatch("route_tunnel_status"), R"(ok {"wireguardInstalled":true,"connected":false})");

    EXPECT_EQ(pc.dispatch("route_tunnel_connect", kConfig), R"(ok {"wireguardInstalled":true,"connected":true})");
    const std::string folder = text::path_to_exact_text(tunnel::route_dir(pc.p));
    const std::string file = text::path_to_exact_text(tunnel::tunnel_config_path(pc.p));
    EXPECT_EQ(read_bytes(pc.log), "wireguard.exe /uninstalltunnelservice NolvoRoute\n"
                                  "icacls.exe " + folder +
                                      " /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F /grant:r *S-1-5-32-544:(OI)(CI)F\n"
                                      "wireguard.exe /installtunnelservice " + file + "\n");
    const std::string installed = read_bytes(pc.seen);
    EXPECT_TRUE(installed.starts_with("[Interface]\nPrivateKey = ")) << installed;
    EXPECT_EQ(installed.substr(std::min(installed.find("\nAddress"), installed.size())),
              "\nAddress = 10.7.0.2/32\nMTU = 1380\n\n[Peer]\nPublicKey = hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
              "Endpoint = 203.0.113.7:51820\nAllowedIPs = 198.51.100.0/24, 192.0.2.0/28\nPersistentKeepalive = 25\n");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(pc.dispatch("route_tunnel_status"), R"(ok {"wireguardInstalled":true,"connected":true})");

    EXPECT_EQ(pc.dispatch("route_tunnel_disconnect"), R"(ok {"wireguardInstalled":true,"connected":false})");
    EXPECT_FALSE(std::filesystem::exists(tunnel::tunnel_config_path(pc.p)));
    EXPECT_TRUE(read_bytes(pc.log).ends_with("wireguard.exe /uninstalltunnelservice NolvoRoute\n"));
    EXPECT_EQ(pc.dispatch("route_tunnel_connect", kConfig), "err Start the connection again.");
  }
}

// A link where the data or route folder should be is set aside, never followed: the
// tunnel gets folders of the program's own, and nothing is written or locked down where
// the link leads.
TEST_F(StandInTunnel, ALinkWhereTheDataOrRouteFolderShouldBeIsSetAsideAndNeverFollowed) {
  install_wireguard();
  install_icacls();
  ASSERT_TRUE(dispatch("route_tunnel_keygen").starts_with("ok "));
  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto set_aside_as = [](const std::filesystem::path& folder) {
    std::filesystem::path moved = folder;
    moved += ".set-aside-1";
    return moved;
  };

  std::filesystem::create_directories(tweaks::data_dir(p));
  std::filesystem::create_directory_symlink(elsewhere, tunnel::route_dir(p));
  EXPECT_EQ(dispatch("route_tunnel_connect", kConfig), R"(ok {"wireguardInstalled":true,"connected":true})");
  EXPECT_TRUE(std::filesystem::is_symlink(set_aside_as(tunnel::route_dir(p))));
  EXPECT_FALSE(std::filesystem::is_symlink(tunnel::route_dir(p)));
  EXPECT_EQ(dispatch("route_tunnel_disconnect"), R"(ok {"wireguardInstalled":true,"connected":false})");

  std::filesystem::remove_all(tweaks::data_dir(p));
  std::filesystem::create_directory_symlink(elsewhere, tweaks::data_dir(p));
  ASSERT_TRUE(dispatch("route_tunnel_keygen").starts_with("ok "));
  EXPECT_EQ(dispatch("route_tunnel_connect", kConfig), R"(ok {"wireguardInstalled":true,"connected":true})");
  EXPECT_TRUE(std::filesystem::is_symlink(set_aside_as(tweaks::data_dir(p))));
  EXPECT_FALSE(std::filesystem::is_symlink(tweaks::data_dir(p)));

  // A link put in the data folder's place after connecting leads disconnect nowhere.
  std::filesystem::create_directories(elsewhere / "route");
  write_bytes(elsewhere / "route" / "NolvoRoute.conf", "someone else's");
  std::filesystem::remove_all(tweaks::data_dir(p));
  std::filesystem::create_directory_symlink(elsewhere, tweaks::data_dir(p));
  EXPECT_EQ(dispatch("route_tunnel_disconnect"), R"(ok {"wireguardInstalled":true,"connected":false})");
  EXPECT_EQ(read_bytes(elsewhere / "route" / "NolvoRoute.conf"), "someone else's");
  std::filesystem::remove_all(elsewhere / "route");

  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(read_bytes(log).find(text::path_to_exact_text(elsewhere)), std::string::npos);
}

TEST_F(StandInTunnel, AFolderThatCannotBeLockedDownGetsNoTunnelFile) {
  install_wireguard();
  install_icacls(5);
  ASSERT_TRUE(dispatch("route_tunnel_keygen").starts_with("ok "));
  EXPECT_EQ(dispatch("route_tunnel_connect", kConfig), "err processed");
  EXPECT_FALSE(std::filesystem::exists(tunnel::tunnel_config_path(p)));
}

TEST_F(StandInTunnel, TheStandInScAnswersQueriesAsScDoes) {
  std::filesystem::create_directories(services);
  write_bytes(services / "Running", "RUNNING\n");
  write_bytes(services / "Stopped", "STOPPED");
  struct Case {
    std::vector<std::string> args;
    std::uint32_t exit_code;
    std::string contains;
  };
  const Case cases[] = {
      {{"query", "Running"}, 0, "SERVICE_NAME: Running\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
                                "        STATE              : 4  RUNNING\r\n"},
      {{"query", "Stopped"}, 0, "        STATE              : 1  STOPPED\r\n"},
      {{"query", "Absent"}, 1060,
       "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
       "The specified service does not exist as an installed service.\r\n"},
      {{"query", "../Running"}, 1639, "[SC]"},
      {{"start", "Running"}, 1639, "[SC]"},
      {{"query"}, 1639, "[SC]"},
  };
  const std::string sc = text::path_to_exact_text(system / "sc.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("sc.exe {}", fmt::join(c.args, " ")));
    const auto run = launcher.run_hidden_bounded(sc, c.args, std::chrono::seconds(60));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_NE(run->out.find(c.contains), std::string::npos) << run->out;
  }
  // A program of that name in the system folder runs instead.
  write_program(system / "sc.exe", "echo \"own sc.exe $*\"\n");
  const std::vector<std::string> args{"query", "Running"};
  EXPECT_EQ(launcher.run_hidden_bounded(sc, args, std::chrono::seconds(60))->out, "own sc.exe query Running\n");
}

}  // namespace
}  // namespace tt::platform::linux_backend
