// The agent on the simulated gaming PC over real loopback sockets: a page's site pairs
// (the Yes/No box answered Yes), applies two tweaks, reads their status and restores
// them, and the window's own commands see the same backup.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/agent_harness.hpp"
#include "hooks_linux.hpp"
#include "machine_linux.hpp"
#include "process_table_linux.hpp"
#include "shell/shell_support.hpp"
#include "state_file.hpp"
#include "support/child_process.hpp"
#include "support/seeded_pc.hpp"
#include "support/test_helper_path.hpp"
#include "support/tree_files.hpp"
#include "tt/agent/feature_routes.hpp"
#include "tt/json/document.hpp"
#include "tt/macros/engine.hpp"

namespace tt::testing {
namespace {

namespace lb = platform::linux_backend;

struct RegPlace {
  platform::RegRoot root;
  std::u16string path;
  std::u16string name;
};

// The stand-in's saved registry without its keys that hold no value.
nlohmann::json values_of(const std::string& registry_text) {
  nlohmann::json doc = nlohmann::json::parse(registry_text);
  nlohmann::json kept = nlohmann::json::array();
  for (auto& key : doc.at("keys")) {
    if (!key.at("values").empty()) kept.push_back(key);
  }
  return kept;
}

class SeededAgentTest : public ::testing::Test {
 protected:
  SeededAgentTest() {
    agent = std::make_unique<RunningAgent>(
        pc, agent::feature_routes(agent::native_features(pc.platform, shell::registry_machine_facts(pc.platform))));
  }

  std::string send(std::string_view path, std::string_view body, std::string_view token = {}) {
    const std::string auth = token.empty() ? "" : fmt::format("Authorization: Bearer {}\r\n", token);
    const Reply reply = agent->exchange(fmt::format(
        "POST {} HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nContent-Type: application/json\r\n{}Content-Length: {}\r\n\r\n{}",
        path, agent->host(), kSite, auth, body.size(), body));
    return fmt::format("{} {}", reply.status, reply.body);
  }

  // Pairs the site, the box answered Yes, and gives the token.
  std::string pair() {
    pc.boxes.answer(platform::box::yes);
    const std::string paired = send("/v1/pair", "");
    const auto doc = json::read_document(std::string_view(paired).substr(std::min<std::size_t>(4, paired.size())));
    if (!paired.starts_with("200 ") || !doc || doc->find("token") == nullptr) {
      ADD_FAILURE() << "pairing failed: " << paired;
      return {};
    }
    return doc->find("token")->text;
  }

  std::optional<platform::RegData> value(const RegPlace& at) {
    auto key = registry.open_key(at.root, at.path, platform::key_access::read | platform::key_access::wow64_64key);
    if (!key) return std::nullopt;
    auto data = (*key)->query_value(at.name);
    if (!data) return std::nullopt;
    return *data;
  }

  TempDir state_dir;
  lb::StandInRegistry registry{lb::registry_seed(), lb::StateFile(files(), state_dir.path() / "registry.json")};
  lb::StandInPower power{lb::power_seed()};
  // The host's real processes stand for the PC's programs.
  lb::ProcProcessTable processes;
  lb::ProcMachine machine;
  TestPlatform pc{{.registry = &registry, .power = &power, .process_table = &processes, .machine = &machine}};
  std::unique_ptr<RunningAgent> agent;

  static platform::FileSystem& files() {
    static auto native = platform::make_native_platform();
    return native->platform().files;
  }
};

TEST_F(SeededAgentTest, APairedSiteAppliesAndRestoresTweaksOnTheWindowsBackupStore) {
  const RegPlace diag_track{platform::RegRoot::local_machine, u"SYSTEM\\CurrentControlSet\\Services\\DiagTrack",
                            u"Start"};
  const RegPlace transparency{platform::RegRoot::current_user,
                              u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              u"EnableTransparency"};
  const platform::RegData disabled{platform::reg_type::dword, {4, 0, 0, 0}};
  const platform::RegData off{platform::reg_type::dword, {0, 0, 0, 0}};
  const auto original_diag = value(diag_track);
  const auto original_transparency = value(transparency);
  ASSERT_TRUE(original_diag && original_transparency);
  ASSERT_NE(*original_diag, disabled);
  ASSERT_NE(*original_transparency, off);
  // Writing a value as it stands makes the stand-in save its whole registry.
  {
    auto key = registry.open_key(transparency.root, transparency.path, platform::key_access::set_value | platform::key_access::wow64_64key);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_value(transparency.name, original_transparency->type, original_transparency->bytes));
  }
  const auto registry_file = state_dir.path() / "registry.json";
  const auto read_registry_file = [&] { return files().read_file(registry_file); };
  const auto original = read_registry_file();
  ASSERT_TRUE(original && !original->empty());

  // Pairing, answered Yes in the box.
  EXPECT_EQ(send("/v1/status", R"({"ids":["telemetry"]})"), R"(401 {"error":"unpaired"})");
  pc.boxes.answer(platform::box::yes);
  const std::string paired = send("/v1/pair", "");
  ASSERT_TRUE(paired.starts_with("200 ")) << paired;
  const auto doc = json::read_document(std::string_view(paired).substr(4));
  ASSERT_TRUE(doc && doc->find("token") != nullptr) << paired;
  const std::string token = doc->find("token")->text;

  pc.boxes.answer(platform::box::yes);
  const std::string applied = send("/v1/apply", R"({"ids":["telemetry","transp"],"restorePoint":false})", token);
  EXPECT_TRUE(applied.starts_with(R"(200 {"cancelled":false,"restorePoint":null,"results":[{"id":"telemetry",)"))
      << applied;
  EXPECT_NE(applied.find(R"({"id":"transp","label":)"), std::string::npos) << applied;
  EXPECT_EQ(value(diag_track), disabled);
  EXPECT_EQ(value(transparency), off);
  // The box named the site as the one asking.
  ASSERT_FALSE(pc.boxes.shown().empty());
  EXPECT_NE(pc.boxes.shown().back().text.find("site.test"), std::string::npos) << pc.boxes.shown().back().text;

  const std::string applied_status =
      R"([{"id":"telemetry","state":"applied","hasBackup":true,"message":null},)"
      R"({"id":"transp","state":"applied","hasBackup":true,"message":null}])";
  EXPECT_EQ(send("/v1/status", R"({"ids":["telemetry","transp"]})", token), "200 " + applied_status);

  // The window's command reads the same backup store.
  {
    const shell::AppContext context = shell::app_context(*shell::parse_site_url("https://rereva.example"));
    shell::Dispatcher dispatcher{std::make_shared<shell::CommandContext>(shell::CommandContext{
                                     pc.platform, shell::AppState{agent->state->backup_store},
                                     shell::registry_machine_facts(pc.platform), shell::EngineOps{}, {}}),
                                 std::make_shared<shell::BlockingPool>()};
    const webview::Caller page{"main", "https://www.rereva.example/apps"};
    EXPECT_EQ(call(context, dispatcher, page, "tweak_status", R"({"ids":["telemetry","transp"]})"),
              "ok " + applied_status);
  }

  pc.boxes.answer(platform::box::yes);
  const std::string restored = send("/v1/restore", R"({"ids":["telemetry","transp"]})", token);
  EXPECT_TRUE(restored.starts_with("200 [")) << restored;
  EXPECT_EQ(restored.find(R"("outcome":"failed")"), std::string::npos) << restored;
  EXPECT_EQ(value(diag_track), original_diag);
  EXPECT_EQ(value(transparency), original_transparency);
  // Every value of the whole registry is back as it was; the policy keys the tweaks
  // created stay behind, empty, as they would on Windows.
  EXPECT_EQ(values_of(*read_registry_file()), values_of(*original));
  EXPECT_EQ(send("/v1/status", R"({"ids":["telemetry","transp"]})", token),
            R"(200 [{"id":"telemetry","state":"notApplied","hasBackup":false,"message":null},)"
            R"({"id":"transp","state":"notApplied","hasBackup":false,"message":null}])");
}

TEST_F(SeededAgentTest, APairedSiteProtectsAProgramAndSeesItRunning) {
  const std::string token = pair();
  ASSERT_FALSE(token.empty());
  TempDir dir;
  const auto exe =
      copy_program(test_helper_path(), dir.path(), unique_program_name("tt-agent-app"));
  ChildProcess child(exe, {"--out", "ready\n", "--sleep", "60000"});
  ASSERT_TRUE(child.wait_for_line("ready"));
  const std::string name = exe.filename().string();

  EXPECT_EQ(send("/v1/apps/protect", fmt::format(R"({{"exes":["{}","not a name"]}})", name), token),
            fmt::format(R"(200 ["{}"])", name));
  const std::string listed = send("/v1/apps", "", token);
  ASSERT_TRUE(listed.starts_with("200 ")) << listed;
  const nlohmann::json reply = nlohmann::json::parse(listed.substr(4));
  EXPECT_EQ(reply.at("userProtected"), nlohmann::json::array({name}));
  const auto apps = reply.at("apps");
  const auto ours = std::find_if(apps.begin(), apps.end(), [&](const nlohmann::json& app) { return app.at("exe") == name; });
  ASSERT_NE(ours, apps.end()) << listed;
  EXPECT_EQ(ours->at("name"), name.substr(0, name.size() - 4));
  EXPECT_EQ(ours->at("processes"), 1);
  EXPECT_EQ(ours->at("protected"), true);
  EXPECT_EQ(ours->at("hasWindow"), false);
}

TEST_F(SeededAgentTest, APairedSiteGetsTheStorageReportOfTheUsersFolders) {
  const std::string token = pair();
  ASSERT_FALSE(token.empty());
  TempDir home;
  pc.env.set("USERPROFILE", home.path().string());
  pc.launcher.answer("Win32_LogicalDisk", 0, R"([{"DeviceID":"C:","VolumeName":null,"Size":100,"FreeSpace":40}])");
  const std::string copy(1'100'000, 'x');
  write_bytes(home.path() / "Documents" / "a.bin", copy);
  write_bytes(home.path() / "Downloads" / "b.bin", copy);
  write_bytes(home.path() / "Videos" / "clip.mp4", "x");
  std::filesystem::resize_file(home.path() / "Videos" / "clip.mp4", 60'000'000);

  // 60 MB is under the default threshold and over the floor a body may lower it to.
  for (const auto& [body, large] : {std::pair{"{}", false}, std::pair{R"({"minLargeBytes":1})", true}}) {
    SCOPED_TRACE(body);
    const std::string reply = send("/v1/storage", body, token);
    ASSERT_TRUE(reply.starts_with("200 ")) << reply;
    const nlohmann::json report = nlohmann::json::parse(reply.substr(4));
    const auto path = [&](std::string_view rel) { return (home.path() / rel).string(); };
    EXPECT_EQ(report.at("duplicates"),
              nlohmann::json::parse(fmt::format(R"([{{"bytes":1100000,"paths":["{}","{}"]}}])",
                                                path("Downloads/b.bin"), path("Documents/a.bin"))))
        << reply;
    EXPECT_EQ(report.at("largeFiles").size(), large ? 1u : 0u) << reply;
    EXPECT_EQ(report.at("truncated"), false);
  }
  EXPECT_TRUE(send("/v1/storage", R"({"minLargeBytes":"big"})", token).starts_with(R"(400 {"error":"Invalid request: )"));
}

TEST_F(SeededAgentTest, APairedSiteTimesConnectsToALoopbackPort) {
  const std::string token = pair();
  ASSERT_FALSE(token.empty());
  // A listener nobody accepts on: the system completes the connects in its queue.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), size), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const int port = ntohs(at.sin_port);

  const std::string reply = send(
      "/v1/ping", fmt::format(R"({{"probes":[{{"id":"local","host":"127.0.0.1","method":"tcp","port":{}}}],"count":2}})", port),
      token);
  ::close(listener);
  ASSERT_TRUE(reply.starts_with("200 ")) << reply;
  const nlohmann::json results = nlohmann::json::parse(reply.substr(4));
  ASSERT_EQ(results.size(), 1u) << reply;
  EXPECT_EQ(results[0].at("id"), "local");
  EXPECT_EQ(results[0].at("ip"), "127.0.0.1");
  ASSERT_EQ(results[0].at("samples").size(), 2u) << reply;
  for (const auto& sample : results[0].at("samples")) EXPECT_TRUE(sample.is_number()) << reply;
  EXPECT_EQ(send("/v1/ping", R"({"probes":[],"count":1})", token), R"(400 {"error":"Send between 1 and 16 targets"})");
}

TEST_F(SeededAgentTest, APairedSiteStartsTheMacrosTheUserAllowsAndStopsThem) {
  using namespace std::chrono_literals;
  // Linux has no low-level hooks: the engine hooks the scripted host, which walks the
  // key presses this test makes through its hooks as Windows would.
  macros::reset_process_hook_slot();
  lb::ScriptedHookHost host{pc.platform.timing};
  macros::SystemThreadStarter threads{pc.platform.thread_tuning};
  macros::ScanCodes scans;
  macros::MacroControl control{macros::EngineServices{pc.platform.timing, pc.platform.input, pc.platform.thread_tuning,
                                                      host, threads, scans, pc.platform.boxes}};
  auto features = agent::native_features(pc.platform, shell::registry_machine_facts(pc.platform));
  features.macros = agent::macro_ops(control);
  agent = std::make_unique<RunningAgent>(pc, agent::feature_routes(std::move(features)));
  const std::string token = pair();
  ASSERT_FALSE(token.empty());

  const std::string idle = R"(200 {"running":false,"paused":false,"count":0})";
  EXPECT_EQ(send("/v1/macros/status", "", token), idle);
  const std::string plan =
      R"({"macros":[{"kind":"pickup","trigger":"E","speed":3},{"kind":"instant","trigger":"F","build":"B","speed":2}]})";
  pc.boxes.answer(platform::box::no);
  EXPECT_EQ(send("/v1/macros/start", plan, token), R"(400 {"error":"Cancelled"})");
  EXPECT_EQ(host.installs(), 0u);
  {
    // Another request's box is open: this one is refused without a box of its own.
    const auto other_box = agent->state->prompt_lock.try_take();
    const std::size_t shown = pc.boxes.shown().size();
    EXPECT_EQ(send("/v1/macros/start", plan, token),
              fmt::format(R"(400 {{"error":"{}"}})", consent::kPromptBusy));
    EXPECT_EQ(pc.boxes.shown().size(), shown);
  }

  pc.boxes.answer(platform::box::yes);
  EXPECT_EQ(send("/v1/macros/start", plan, token), R"(200 {"running":true,"paused":false,"count":2})");
  ASSERT_FALSE(pc.boxes.shown().empty());
  EXPECT_NE(pc.boxes.shown().back().text.find("Start 2 keyboard macros from site.test?"), std::string::npos)
      << pc.boxes.shown().back().text;
  ASSERT_TRUE(host.wait_for_hooks(2, 5s));
  // The pickup macro swallows its trigger; the instant one lets its own reach the game.
  EXPECT_EQ(host.press('E'), lb::ScriptedHookHost::Verdict::swallowed);
  EXPECT_EQ(host.release('E'), lb::ScriptedHookHost::Verdict::swallowed);
  EXPECT_EQ(host.press('F'), lb::ScriptedHookHost::Verdict::passed);
  EXPECT_EQ(host.release('F'), lb::ScriptedHookHost::Verdict::passed);
  EXPECT_EQ(send("/v1/macros/status", "{}", token), R"(200 {"running":true,"paused":false,"count":2})");

  EXPECT_EQ(send("/v1/macros/stop", "", token), idle);
  EXPECT_EQ(host.hook_count(), 0u);
  EXPECT_EQ(send("/v1/macros/status", "", token), idle);
  // A body that does not read shows no box and starts nothing.
  const std::size_t boxes_before = pc.boxes.shown().size();
  const std::string unread = send("/v1/macros/start", R"({"macros":"all"})", token);
  EXPECT_TRUE(unread.starts_with(R"(400 {"error":"Invalid request: )")) << unread;
  EXPECT_EQ(pc.boxes.shown().size(), boxes_before);
  EXPECT_EQ(host.installs(), 2u);
  agent.reset();  // before the engine slot its routes use
}

}  // namespace
}  // namespace tt::testing
