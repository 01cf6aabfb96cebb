// The tunnel service's control over scripted programs, an in-memory file system and a
// clock of the test's own: the exact command lines, the tunnel file's bytes, what each
// failure leaves behind, and the wait for the service.

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "support/memory_files.hpp"
#include "support/test_platform.hpp"
#include "tt/text/paths.hpp"
#include "tt/tunnel/service_control.hpp"
#include "tt/tunnel/tunnel.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::tunnel {
namespace {

using namespace std::chrono_literals;
using platform::ChildRun;
using platform::SysResult;

// Answers each program (by its file name) from its own queue of outcomes, the last one
// repeated; a program without outcomes exits 0 silently. Logs every run as a line.
class ScriptedPrograms final : public platform::ProcessLauncher {
 public:
  std::map<std::string, std::deque<SysResult<ChildRun>>> outcomes;
  std::vector<std::string> log;
  std::vector<std::chrono::milliseconds> limits;

  SysResult<ChildRun> run_hidden(const std::string&, std::span<const std::string>,
                                 std::span<const platform::EnvVar>) override {
    ADD_FAILURE() << "every tunnel program runs with a time limit";
    return ChildRun{};
  }
  SysResult<ChildRun> run_hidden_bounded(const std::string& program, std::span<const std::string> args,
                                         std::chrono::milliseconds limit) override {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    log.push_back(line);
    limits.push_back(limit);
    const std::string name = program.substr(program.find_last_of("\\/") + 1);
    auto& queue = outcomes[name];
    if (queue.empty()) return ChildRun{};
    auto outcome = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return outcome;
  }
};

// Time that moves only when slept through.
class FakePacer final : public Pacer {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  std::chrono::steady_clock::time_point now_{};
};

ChildRun sc_state(std::string_view state) {
  return {0, fmt::format("\r\nSERVICE_NAME: WireGuardTunnel$NolvoRoute\r\n        STATE              : {}\r\n", state),
          {}};
}

// A status as the command answers it, or its failure.
std::string reply(const Result<TunnelStatus>& status) {
  return status ? "ok " + write_tunnel_status_json(*status) : "err " + status.error();
}

constexpr std::string_view kNotConnected = R"(ok {"wireguardInstalled":true,"connected":false})";

ChildRun sc_missing() {
  return {1060, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
                "The specified service does not exist as an installed service.\r\n\r\n", {}};
}

constexpr std::string_view kPrivate = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";

TunnelConfig three_routes() {
  return {"10.7.0.2/32", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=", "203.0.113.7", 51820,
          {"198.51.100.0/24", "203.0.113.0/+24", "192.0.2.9/032"}};
}

// A PC with WireGuard installed and the process elevated.
struct Rig {
  Rig() {
    tp.env.set("ProgramFiles", text::path_to_exact_text(tp.dir.path() / "Program Files"));
    files.put(wireguard_exe_path(p), "MZ");
  }

  std::string wireguard() const { return text::path_to_exact_text(wireguard_exe_path(p)); }
  std::string conf() const { return text::path_to_exact_text(tunnel_config_path(p)); }
  std::string sc_query() const { return "C:\\Windows\\System32\\sc.exe query WireGuardTunnel$NolvoRoute"; }
  std::string icacls() const {
    return "C:\\Windows\\System32\\icacls.exe " + text::path_to_exact_text(route_dir(p)) +
           " /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F /grant:r *S-1-5-32-544:(OI)(CI)F";
  }
  Result<TunnelStatus> connect() { return route_tunnel_connect_job(p, pacer, three_routes(), std::string(kPrivate)); }

  testing::MemoryFileSystem files;
  ScriptedPrograms programs;
  testing::TestPlatform tp{{.files = &files, .processes = &programs}};
  const platform::Platform& p = tp.platform;
  FakePacer pacer;
};

class ServiceControl : public ::testing::Test, public Rig {};

TEST_F(ServiceControl, ConnectInstallsTheLockedDownFileAndWaitsForTheServiceToRun) {
  programs.outcomes["sc.exe"] = {sc_state("2  START_PENDING"), sc_state("2  START_PENDING"), sc_state("4  RUNNING")};

  EXPECT_EQ(connect(), (TunnelStatus{true, true}));

  EXPECT_EQ(programs.log, (std::vector<std::string>{
                              wireguard() + " /uninstalltunnelservice NolvoRoute",
                              icacls(),
                              wireguard() + " /installtunnelservice " + conf(),
                              sc_query(),
                              sc_query(),
                              sc_query(),
                              sc_query(),  // the status given back
                          }));
  for (const auto limit : programs.limits) EXPECT_EQ(limit, 60s);
  EXPECT_EQ(pacer.sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
  // The route folder is made private before the file, which is written new and moved
  // into place.
  EXPECT_EQ(files.log(), (std::vector<std::string>{"mkdir protected TarnvikTweaks", "mkdir private route",
                                                   "write NolvoRoute.conf.tmp",
                                                   "replace NolvoRoute.conf.tmp -> NolvoRoute.conf",
                                                   "flush folder route"}));
  EXPECT_EQ(files.get(tunnel_config_path(p)),
            "[Interface]\n"
            "PrivateKey = dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n"
            "Address = 10.7.0.2/32\n"
            "MTU = 1380\n"
            "\n"
            "[Peer]\n"
            "PublicKey = hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
            "Endpoint = 203.0.113.7:51820\n"
            "AllowedIPs = 198.51.100.0/24, 203.0.113.0/+24, 192.0.2.9/032\n"
            "PersistentKeepalive = 25\n");
}

TEST_F(ServiceControl, AServiceThatNeverRunsTimesOutAfterEightSecondsAndStaysInstalled) {
  programs.outcomes["sc.exe"] = {sc_state("1  STOPPED")};
  EXPECT_EQ(connect(), fail("The tunnel did not start. Check that WireGuard is up to date."));
  // Queries at 0, 0.25, ..., 7.75 seconds; none at 8.
  const auto queries = std::count(programs.log.begin(), programs.log.end(), sc_query());
  EXPECT_EQ(queries, 32);
  EXPECT_EQ(pacer.sleeps.size(), 32u);
  EXPECT_TRUE(files.get(tunnel_config_path(p)));
  EXPECT_EQ(programs.log.back(), sc_query());
  EXPECT_EQ(route_tunnel_status_job(p), (TunnelStatus{true, false}));
}

TEST_F(ServiceControl, OnlyASuccessfulQuerySayingRunningInCapitalsCountsAsRunning) {
  struct Case {
    SysResult<ChildRun> outcome;
    bool running;
  };
  const Case cases[] = {
      {sc_state("4  RUNNING"), true},
      {ChildRun{0, "", "RUNNING"}, true},  // the error output counts too
      {sc_state("4  running"), false},
      {sc_state("4  Running"), false},
      {ChildRun{1060, "[SC] OpenService FAILED 1060: RUNNING", ""}, false},
      {platform::sys_fail(platform::err::file_not_found), false},
      {platform::sys_fail(platform::err::timeout), false},
  };
  for (const Case& c : cases) {
    programs.outcomes["sc.exe"] = {c.outcome};
    EXPECT_EQ(tunnel_service_running(p), c.running) << (c.outcome ? c.outcome->out + c.outcome->err : "failed");
  }
}

TEST_F(ServiceControl, EachFailureGivesItsMessageAndLeavesNoTunnelFile) {
  struct Case {
    std::string what;
    std::function<void(Rig&)> arrange;
    std::string message;
    std::vector<std::string> programs_run;  // by file name
  };
  const auto fails = [](std::string program, SysResult<ChildRun> outcome) {
    return [=](Rig& t) { t.programs.outcomes[program] = {outcome}; };
  };
  const Case cases[] = {
      {"WireGuard missing", [](Rig& t) { (void)t.files.remove_file(wireguard_exe_path(t.p)); },
       std::string(kInstallWireGuard), {}},
      {"not elevated", [](Rig& t) { t.tp.elevation.set(false); }, std::string(kNotAdministrator), {}},
      {"data folder a link",
       [](Rig& t) {
         t.files.fail(testing::MemoryFileSystem::Op::mkdir, tweaks::data_dir(t.p), platform::err::directory_expected);
       },
       "The directory name is invalid. (os error 267)", {"wireguard.exe"}},
      {"route folder a link",
       [](Rig& t) {
         t.files.fail(testing::MemoryFileSystem::Op::mkdir, route_dir(t.p), platform::err::directory_expected);
       },
       "The directory name is invalid. (os error 267)", {"wireguard.exe"}},
      {"icacls refuses", fails("icacls.exe", ChildRun{5, "  dir: Access is denied.\r\n", "Failed 1 files\r\n"}),
       "dir: Access is denied.\r\nFailed 1 files", {"wireguard.exe", "icacls.exe"}},
      {"icacls hangs", fails("icacls.exe", platform::sys_fail(platform::err::timeout)),
       "This operation returned because the timeout period expired. (os error 1460)", {"wireguard.exe", "icacls.exe"}},
      {"file cannot be written",
       [](Rig& t) {
         t.files.fail(testing::MemoryFileSystem::Op::write, platform::temporary_sibling(tunnel_config_path(t.p)),
                      platform::err::disk_full);
       },
       "There is not enough space on the disk. (os error 112)", {"wireguard.exe", "icacls.exe"}},
      {"install fails",
       [](Rig& t) {
         t.programs.outcomes["wireguard.exe"] = {ChildRun{}, ChildRun{1, "\r\nThe tunnel name is invalid \xff\r\n", ""}};
       },
       "WireGuard could not start the tunnel: The tunnel name is invalid \xEF\xBF\xBD",
       {"wireguard.exe", "icacls.exe", "wireguard.exe"}},
      {"install hangs",
       [](Rig& t) {
         t.programs.outcomes["wireguard.exe"] = {ChildRun{}, platform::sys_fail(platform::err::timeout)};
       },
       "WireGuard could not start the tunnel: This operation returned because the timeout period expired. "
       "(os error 1460)",
       {"wireguard.exe", "icacls.exe", "wireguard.exe"}},
      {"an earlier service cannot be removed", fails("wireguard.exe", ChildRun{1, "not installed", ""}),
       "WireGuard could not start the tunnel: not installed", {"wireguard.exe", "icacls.exe", "wireguard.exe"}},
  };
  for (const Case& c : cases) {
    Rig t;
    c.arrange(t);
    EXPECT_EQ(t.connect(), fail(c.message)) << c.what;
    std::vector<std::string> run;
    for (const auto& line : t.programs.log) {
      const std::string program = line.substr(0, line.find(".exe ") + 4);
      run.push_back(program.substr(program.find_last_of("\\/") + 1));
    }
    EXPECT_EQ(run, c.programs_run) << c.what;
    EXPECT_FALSE(t.files.get(tunnel_config_path(t.p))) << c.what;
  }
}

TEST_F(ServiceControl, WithoutWireGuardStatusAndDisconnectSayNotInstalledAndTheStaleFileGoes) {
  (void)files.remove_file(wireguard_exe_path(p));
  files.put(tunnel_config_path(p), "stale");
  EXPECT_EQ(reply(route_tunnel_status_job(p)), R"(ok {"wireguardInstalled":false,"connected":false})");
  EXPECT_EQ(route_tunnel_disconnect_job(p), (TunnelStatus{false, false}));
  EXPECT_FALSE(files.get(tunnel_config_path(p)));
  // The query runs all the same; WireGuard is not asked to remove anything.
  EXPECT_EQ(programs.log, (std::vector<std::string>{sc_query(), sc_query()}));
}

TEST_F(ServiceControl, DisconnectRemovesTheServiceAndTheFile) {
  files.put(tunnel_config_path(p), "old");
  programs.outcomes["sc.exe"] = {ChildRun{1060, "[SC] OpenService FAILED 1060:", ""}};
  EXPECT_EQ(route_tunnel_disconnect_job(p), (TunnelStatus{true, false}));
  EXPECT_EQ(programs.log, (std::vector<std::string>{wireguard() + " /uninstalltunnelservice NolvoRoute", sc_query()}));
  EXPECT_FALSE(files.get(tunnel_config_path(p)));
}

TEST(TunnelStatusQuery, AStatusThatCannotBeReadIsAnErrorNeverNotConnected) {
  struct Case {
    std::string what;
    SysResult<ChildRun> sc;
    std::string status;
  };
  const Case cases[] = {
      {"running", sc_state("4  RUNNING"), R"(ok {"wireguardInstalled":true,"connected":true})"},
      {"stopped", sc_state("1  STOPPED"), std::string(kNotConnected)},
      {"not installed", sc_missing(), std::string(kNotConnected)},
      {"sc.exe times out", platform::sys_fail(platform::err::timeout),
       "err Couldn't read the tunnel's status: This operation returned because the timeout period expired. "
       "(os error 1460)"},
      {"sc.exe is refused", ChildRun{5, "[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n", ""},
       "err Couldn't read the tunnel's status: [SC] OpenService FAILED 5:\r\n\r\nAccess is denied."},
      {"sc.exe fails saying nothing", ChildRun{1, " \r\n", ""},
       "err Couldn't read the tunnel's status: sc.exe ended with exit code 1"},
  };
  for (const Case& c : cases) {
    Rig t;
    t.programs.outcomes["sc.exe"] = {c.sc};
    EXPECT_EQ(reply(route_tunnel_status_job(t.p)), c.status) << c.what;
  }
}

TEST(TunnelDisconnect, TellsARemovalThatFailedAFileLeftBehindAndAStatusItCouldNotRead) {
  const auto refused = ChildRun{1, "Access is denied.\r\n", ""};
  struct Case {
    std::string what;
    std::vector<SysResult<ChildRun>> wireguard;
    SysResult<ChildRun> sc;
    bool file_there;
    std::optional<platform::WinError> delete_fails;
    std::string reply;
  };
  const Case cases[] = {
      {"removed", {ChildRun{}}, sc_missing(), true, std::nullopt, std::string(kNotConnected)},
      {"removal refused, the service still running", {refused}, sc_state("4  RUNNING"), true, std::nullopt,
       "err Couldn't remove the tunnel: Access is denied."},
      {"removal refused, the service left stopped", {refused}, sc_state("1  STOPPED"), true, std::nullopt,
       "err Couldn't remove the tunnel: Access is denied."},
      {"removal refused, the status not read", {refused}, platform::sys_fail(platform::err::timeout), true,
       std::nullopt, "err Couldn't remove the tunnel: Access is denied."},
      {"removal hangs", {platform::sys_fail(platform::err::timeout)}, sc_state("4  RUNNING"), true, std::nullopt,
       "err Couldn't remove the tunnel: This operation returned because the timeout period expired. "
       "(os error 1460)"},
      {"removal refused as there is no service", {ChildRun{1, "The service does not exist.", ""}}, sc_missing(),
       true, std::nullopt, std::string(kNotConnected)},
      {"the tunnel file held open", {ChildRun{}}, sc_missing(), true, platform::err::sharing_violation,
       "err Couldn't delete the tunnel file: The process cannot access the file because it is being used by "
       "another process. (os error 32)"},
      {"no tunnel file", {ChildRun{}}, sc_missing(), false, std::nullopt, std::string(kNotConnected)},
      {"no route folder", {ChildRun{}}, sc_missing(), false, platform::err::path_not_found,
       std::string(kNotConnected)},
      {"removed, the status not read", {ChildRun{}}, platform::sys_fail(platform::err::timeout), true, std::nullopt,
       "err Couldn't read the tunnel's status: This operation returned because the timeout period expired. "
       "(os error 1460)"},
  };
  for (const Case& c : cases) {
    Rig t;
    if (c.file_there) t.files.put(tunnel_config_path(t.p), "[Interface]\nPrivateKey = secret\n");
    t.programs.outcomes["wireguard.exe"] = {c.wireguard.begin(), c.wireguard.end()};
    t.programs.outcomes["sc.exe"] = {c.sc};
    if (c.delete_fails) t.files.fail(testing::MemoryFileSystem::Op::remove, tunnel_config_path(t.p), *c.delete_fails);
    EXPECT_EQ(reply(route_tunnel_disconnect_job(t.p)), c.reply) << c.what;
    // The file with the private key goes whatever else fails, unless it cannot.
    EXPECT_EQ(t.files.get(tunnel_config_path(t.p)).has_value(), c.file_there && c.delete_fails) << c.what;
  }
}

TEST_F(ServiceControl, FoldersComeFromTheVariablesOrTheirFallbacks) {
  tp.env.set("ProgramFiles", "/opt/Programs");
  tp.env.set("ProgramData", "/srv/Data");
  EXPECT_EQ(wireguard_exe_path(p), std::filesystem::path("/opt/Programs") / "WireGuard" / "wireguard.exe");
  EXPECT_EQ(tunnel_config_path(p), std::filesystem::path("/srv/Data") / "TarnvikTweaks" / "route" / "NolvoRoute.conf");
  tp.env.unset("ProgramFiles");
  tp.env.unset("ProgramData");
  EXPECT_EQ(wireguard_exe_path(p), p.program_files_fallback / "WireGuard" / "wireguard.exe");
  EXPECT_EQ(route_dir(p), p.program_data_fallback / "TarnvikTweaks" / "route");
  // Empty values would name folders relative to wherever the program runs.
  tp.env.set("ProgramFiles", "");
  tp.env.set("ProgramData", "");
  EXPECT_EQ(wireguard_exe_path(p), p.program_files_fallback / "WireGuard" / "wireguard.exe");
  EXPECT_EQ(route_dir(p), p.program_data_fallback / "TarnvikTweaks" / "route");
}

}  // namespace
}  // namespace tt::tunnel
