// The agent's feature routes with a fake of each feature that records what it was asked
// for, and the reading rules every request body shares.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <map>

#include "support/memory_files.hpp"
#include "support/test_platform.hpp"
#include "tt/agent/agent.hpp"
#include "tt/agent/feature_routes.hpp"

namespace tt::testing {
namespace {

constexpr std::string_view kSite = "https://site.test";

// Reads `body` as the record named `record` and writes it back, or gives the fault.
std::string read_as(std::string_view record, std::string_view body) {
  auto text = [&]<class T>() -> std::string {
    auto read = agent::read_request_body<T>(body);
    return read ? json::to_compact(*read) : read.error();
  };
  if (record == "Body") return text.template operator()<agent::CrosshairBody>();
  if (record == "PingBody") return text.template operator()<agent::PingBody>();
  if (record == "Ids") return text.template operator()<agent::Ids>();
  if (record == "ApplyBody") return text.template operator()<agent::ApplyBody>();
  if (record == "StorageBody") return text.template operator()<agent::StorageBody>();
  if (record == "CleanBody") return text.template operator()<agent::CleanBody>();
  if (record == "Protect") return text.template operator()<agent::Protect>();
  if (record == "CloseBody") return text.template operator()<agent::CloseBody>();
  if (record == "StartupChange") return text.template operator()<agent::StartupChange>();
  ADD_FAILURE() << "no record " << record;
  return {};
}

// One crosshair's settings in both forms, and the body that holds them written back.
constexpr char kCrosshairObject[] =
    R"({"rects":[[0,0,2,2,1]],"color":"#0f0","outline":true,"rotation":45,"opacity":0.5,"x":1,"y":-2,"boxSize":64})";
constexpr char kCrosshairArray[] = R"([[[0,0,2,2,1]],"#0f0",true,45,0.5,1,-2,64])";
constexpr char kCrosshairWritten[] =
    R"({"config":{"rects":[[0.0,0.0,2.0,2.0,1.0]],"color":"#0f0","outline":true,"rotation":45.0,"opacity":0.5,)"
    R"("x":1.0,"y":-2.0,"boxSize":64.0,"quiet":false}})";

TEST(RequestBodiesTest, EveryRecordReadsByTheSameRules) {
  struct Case {
    std::string_view record;
    std::string body;
    std::string expected;  // the record written back, or the start of the fault
  };
  const Case cases[] = {
      // Object form, defaults filled in, other members skipped.
      {"Ids", R"({"ids":["a","b"]})", R"({"ids":["a","b"]})"},
      {"Ids", R"( {"ids":[]} )", R"({"ids":[]})"},
      {"ApplyBody", R"({"ids":["x"]})", R"({"ids":["x"],"restorePoint":true})"},
      {"ApplyBody", R"({"ids":["x"],"restorePoint":false})", R"({"ids":["x"],"restorePoint":false})"},
      {"StorageBody", "{}", R"({"minLargeBytes":524288000})"},
      {"StorageBody", R"({"minLargeBytes":18446744073709551615})", R"({"minLargeBytes":18446744073709551615})"},
      {"CleanBody", R"({"ids":["temp"],"extra":{"deep":[null]}})", R"({"ids":["temp"]})"},
      {"Protect", R"({"exes":["obs64.exe"]})", R"({"exes":["obs64.exe"]})"},
      {"CloseBody", R"({"exes":[]})", R"({"exes":[]})"},
      {"StartupChange", R"({"id":"hkcu-run:Steam","enabled":true,"note":"x"})",
       R"({"id":"hkcu-run:Steam","enabled":true})"},
      // Array form: values in declaration order, stopping after the required ones.
      {"ApplyBody", R"([["a"],false])", R"({"ids":["a"],"restorePoint":false})"},
      {"ApplyBody", R"([["a"]])", R"({"ids":["a"],"restorePoint":true})"},
      {"StorageBody", "[]", R"({"minLargeBytes":524288000})"},
      {"StartupChange", R"(["x",false])", R"({"id":"x","enabled":false})"},
      {"StartupChange", R"(["x"])", "Invalid request: invalid length 1"},
      {"Ids", R"([["a"],true])", "Invalid request: invalid length 2"},
      // Faults.
      {"Ids", "", "Invalid request: "},
      {"Ids", "   ", "Invalid request: "},
      {"Ids", R"({"ids":[]} x)", "Invalid request: "},
      {"Ids", R"({"ids":[]}{})", "Invalid request: "},
      {"Ids", "null", "Invalid request: invalid type: null"},
      {"Ids", R"({"IDS":["a"]})", "Invalid request: missing field `ids`"},
      {"ApplyBody", R"({"restorePoint":true})", "Invalid request: missing field `ids`"},
      {"Ids", R"({"ids":["a"],"ids":["b"]})", "Invalid request: duplicate field `ids`"},
      {"Ids", R"({"ids":null})", "Invalid request: invalid type: null"},
      {"Ids", R"({"ids":[1]})", "Invalid request: invalid type: integer `1`"},
      {"ApplyBody", R"({"ids":[],"restorePoint":null})", "Invalid request: invalid type: null"},
      {"ApplyBody", R"({"ids":[],"restorePoint":"false"})", "Invalid request: invalid type: string"},
      {"StorageBody", R"({"minLargeBytes":-1})", "Invalid request: invalid "},
      {"StorageBody", R"({"minLargeBytes":2.5})", "Invalid request: invalid type: floating point"},
      {"StorageBody", R"({"minLargeBytes":1e3})", "Invalid request: invalid type: floating point"},
      {"StorageBody", R"({"minLargeBytes":18446744073709551616})", "Invalid request: invalid "},
      {"StartupChange", R"({"id":"x"})", "Invalid request: missing field `enabled`"},
      {"Protect", R"({"exes":"obs64.exe"})", "Invalid request: invalid type: string"},
      {"PingBody", R"({"probes":[["a","h","icmp"]],"count":3})",
       R"({"probes":[{"id":"a","host":"h","method":"icmp","port":null}],"count":3})"},
      {"PingBody", R"([[{"id":"a","host":"h","method":"tcp","port":80}],0])",
       R"({"probes":[{"id":"a","host":"h","method":"tcp","port":80}],"count":0})"},
      {"PingBody", R"([[["a","h","icmp"]]])", "Invalid request: invalid length 1"},
      {"PingBody", R"({"probes":[],"count":4294967296})", "Invalid request: invalid "},
      // The crosshair's own: its settings read as an object or an array, and so does the body.
      {"Body", fmt::format(R"({{"config":{}}})", kCrosshairObject), kCrosshairWritten},
      {"Body", fmt::format("[{}]", kCrosshairObject), kCrosshairWritten},
      {"Body", fmt::format("[{}]", kCrosshairArray), kCrosshairWritten},
      {"Body", fmt::format(R"({{"config":{},"note":1}})", kCrosshairArray), kCrosshairWritten},
      {"Body", "[]", "Invalid crosshair: invalid length 0"},
      {"Body", fmt::format("[{},1]", kCrosshairArray), "Invalid crosshair: invalid length 2"},
      {"Body", "{}", "Invalid crosshair: missing field `config`"},
      {"Body", fmt::format(R"({{"config":{0},"config":{0}}})", kCrosshairArray),
       "Invalid crosshair: duplicate field `config`"},
      {"Body", "", "Invalid crosshair: "},
      {"Body", "[null]", "Invalid crosshair: invalid type: null"},
  };
  for (const Case& c : cases) {
    const std::string got = read_as(c.record, c.body);
    const std::string_view fault = c.record == "Body" ? "Invalid crosshair: " : "Invalid request: ";
    if (c.expected.starts_with(fault)) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.record << " " << c.body << "\n  got " << got;
      EXPECT_GT(got.size(), fault.size()) << c.record << " " << c.body;
    } else {
      EXPECT_EQ(got, c.expected) << c.record << " " << c.body;
    }
  }
}

// Each feature records what it was asked for, in one line.
class FeatureRoutesTest : public ::testing::Test {
 protected:
  FeatureRoutesTest() {
    shell::EngineOps engine;
    engine.apply = [this](platform::Platform&, tweaks::BackupStore& used, const std::vector<std::string>& ids,
                          bool point, std::string_view requester) -> Result<ops::ApplyReport> {
      record(used, fmt::format("apply {} restorePoint={} requester={}", ids, point, requester));
      return ops::ApplyReport{.cancelled = false, .restore_point = std::nullopt, .results = {}, .unknown = ids};
    };
    engine.status = [this](platform::Platform&, tweaks::BackupStore& used,
                           const std::vector<std::string>& ids) -> Result<std::vector<ops::TweakStatus>> {
      record(used, fmt::format("status {}", ids));
      std::vector<ops::TweakStatus> out;
      for (const auto& id : ids) out.push_back({id, ops::TweakState::applied, true, std::nullopt});
      return out;
    };
    engine.restore = [this](platform::Platform&, tweaks::BackupStore& used, const std::vector<std::string>& ids,
                            std::string_view requester) -> Result<std::vector<ops::TweakReport>> {
      record(used, fmt::format("restore {} requester={}", ids, requester));
      if (ids == std::vector<std::string>{"refused"}) return fail("Restore was cancelled.");
      return std::vector<ops::TweakReport>{};
    };
    auto native_info = [this](tweaks::BackupStore& used) -> Result<shell::NativeInfo> {
      record(used, "info");
      return info;
    };
    agent::MacroOps macro_engine{
        .start = [this](const Result<macros::Plan>& plan, consent::PromptLock& lock,
                        std::string_view site) -> Result<macros::MacroStatus> {
          // The agent's one prompt lock, so a macro box never opens beside a pairing box.
          EXPECT_EQ(&lock, &state->prompt_lock);
          if (!plan) {
            calls.push_back("macros start, body fault");
            return fail(plan.error());
          }
          calls.push_back(fmt::format("macros start {} requester={}", plan->macros.size(), site));
          running = {true, false, static_cast<std::uint32_t>(plan->macros.size())};
          return running;
        },
        .stop =
            [this] {
              calls.push_back("macros stop");
              running = {};
            },
        .status =
            [this] {
              calls.push_back("macros status");
              return running;
            }};
    agent::ToolOps tools{
        .network_adapters =
            [this]() -> Result<tools::NetworkReport> {
              calls.push_back("network");
              return network;
            },
        .sensors =
            [this] {
              calls.push_back("sensors");
              return sensors;
            },
        .storage_report = [this](const Result<agent::StorageBody>& body) -> Result<tools::StorageReport> {
          if (!body) {
            calls.push_back("storage, body fault");
            return fail(body.error());
          }
          calls.push_back(fmt::format("storage minLargeBytes={}", body->min_large_bytes));
          return storage;
        },
        .scan_cleaner =
            [this] {
              calls.push_back("cleaner scan");
              return std::vector<tools::CleanerScanEntry>{scan};
            },
        .clean = [this](const Result<agent::CleanBody>& body, consent::PromptLock& lock,
                        std::string_view site) -> Result<std::vector<tools::CleanResult>> {
          EXPECT_EQ(&lock, &state->prompt_lock);
          if (!body) {
            calls.push_back("clean, body fault");
            return fail(body.error());
          }
          calls.push_back(fmt::format("clean {} requester={}", body->ids, site));
          std::vector<tools::CleanResult> out;
          for (const auto& id : body->ids) out.push_back({id, 3, 4096, 1, std::nullopt});
          return out;
        },
        .system_info =
            [this] {
              calls.push_back("system");
              return system;
            },
        .run_probes =
            [this](const std::vector<tools::Probe>& probes, std::uint32_t count) {
              std::vector<std::string> ids;
              for (const auto& probe : probes) ids.push_back(probe.id);
              calls.push_back(fmt::format("probes {} count={}", ids, count));
              return probe_results(probes);
            },
        .protected_apps =
            [this]() -> Result<std::vector<std::string>> {
              calls.push_back("protected");
              if (++protected_reads == failing_protected_read) return fail("Couldn't read your protected apps: X");
              return user_protected;
            },
        .running_apps =
            [this](std::span<const std::string> user_list) {
              calls.push_back(fmt::format("running {}", user_list));
              user_protected.push_back("discord.exe");  // changed by the user meanwhile
              return std::vector<tools::RunningApp>{app};
            },
        .protect_apps = [this](const agent::Protect& body) -> Result<std::vector<std::string>> {
          calls.push_back(fmt::format("protect {}", body.exes));
          if (body.exes.empty()) return fail("Access is denied. (os error 5)");
          return body.exes;
        },
        .close_apps = [this](const agent::CloseBody& body, consent::PromptLock& lock,
                             std::string_view site) -> Result<std::string> {
          EXPECT_EQ(&lock, &state->prompt_lock);
          calls.push_back(fmt::format("close {} requester={}", body.exes, site));
          if (body.exes == std::vector<std::string>{"refused.exe"}) return fail("Cancelled");
          return std::string(R"([{"closed":"as written by the tool"}])");
        },
        .startup_apps =
            [this] {
              calls.push_back("startup");
              return std::vector<tools::StartupApp>{startup};
            },
        .set_startup_entry = [this](const agent::StartupChange& change, consent::PromptLock& lock,
                                    std::string_view site) -> Result<std::string> {
          EXPECT_EQ(&lock, &state->prompt_lock);
          calls.push_back(fmt::format("startup set {} enabled={} requester={}", change.id, change.enabled, site));
          return std::string(R"({"entry":"as written by the tool"})");
        }};
    routes = agent::agent_routes(
        agent::feature_routes({tp.platform, engine, native_info, macro_engine, std::move(tools)}));
    state = std::make_shared<agent::AgentState>(tp.platform, std::vector<std::string>{std::string(kSite)},
                                                tp.data_dir() / "agent-pairings.json", store,
                                                agent::LoadedPairings{}, 47999, routes);
  }

  void record(tweaks::BackupStore& used, std::string call) {
    // Every tweak route works on the agent's one store, the one the window shares.
    EXPECT_EQ(&used, store.get()) << call;
    calls.push_back(std::move(call));
  }

  // The reply of `path` to `body`, as the router answers it; nothing when no route has it.
  std::optional<agent::AgentReply> post(std::string_view path, std::string_view body) {
    for (const auto& route : state->routes) {
      if (route.path == path) {
        return agent::agent_result_to_response(route.work({*state, kSite, agent::site_label(kSite), body}));
      }
    }
    return std::nullopt;
  }

  TestPlatform tp;
  std::shared_ptr<tweaks::BackupStore> store = std::make_shared<tweaks::BackupStore>(tp.data_dir() / "backup.json");
  shell::NativeInfo info{.version = "1.4.0", .elevated = true, .tweak_count = 2, .backed_up = {"telemetry"},
                         .platform = "windows", .arch = "x86_64", .os = "Windows 11", .supported = {"telemetry"}};
  agent::RouteTable routes;
  std::shared_ptr<agent::AgentState> state;
  std::vector<std::string> calls;
  macros::MacroStatus running;
  tools::SystemInfo system{.cpu_model = "Ryzen 7 7800X3D", .logical_processors = 16, .cpu_percent = 3.5, .gpus = {},
                           .ram_total_bytes = 34359738368, .ram_available_bytes = std::nullopt,
                           .ram_load_percent = 40, .uptime_seconds = 3600, .os_build = "22631"};
  std::vector<std::string> user_protected{"obs64.exe"};
  int protected_reads = 0;
  int failing_protected_read = 0;  // counted from 1; 0: none fails
  static std::vector<tools::ProbeResult> probe_results(const std::vector<tools::Probe>& probes) {
    std::vector<tools::ProbeResult> out;
    for (const auto& probe : probes) {
      out.push_back({probe.id, "127.0.0.1", probe.method, {1.5, std::nullopt}, std::nullopt});
    }
    return out;
  }
  tools::NetworkReport network{.adapters = {}, .sampled_at_ms = 1'765'000'000'000};
  tools::Sensors sensors{.cpu_temp_c = 45.5, .power_plan = "Balanced", .visual_effects = 2, .transparency = true};
  tools::StorageReport storage{.drives = {}, .folders = {{"C:\\Users\\me\\Videos", 7}}, .large_files = {},
                               .duplicates = {}, .truncated = false};
  tools::CleanerScanEntry scan{.id = "temp", .label = "Temporary files", .description = "Files programs left behind",
                               .needs_admin = false, .available = true, .files = 3, .bytes = 4096,
                               .truncated = false};
  tools::RunningApp app{.name = "game", .exe = "game.exe", .processes = 2, .ram_bytes = 1024, .cpu_percent = 12.5,
                        .has_window = true, .is_protected = false};
  tools::StartupApp startup{.id = "hkcu-run|Steam", .name = "Steam", .command = "steam.exe -silent",
                            .location = "Run (user)", .scope = "user", .enabled = true};
};

TEST_F(FeatureRoutesTest, EachRouteCallsItsFeatureWithTheBodyTheDefaultsAndTheSiteAsRequester) {
  struct Case {
    std::string_view path;
    std::string body;
    int status;
    std::string reply;
    std::vector<std::string> calls;
  };
  const std::string invalid = "{\"error\":\"Invalid request: ";
  const std::vector<Case> cases = {
      {"/v1/info", "", 200, shell::write_native_info_json(info), {"info"}},
      {"/v1/info", "[]", 200, shell::write_native_info_json(info), {"info"}},
      {"/v1/status", R"({"ids":["a","b"]})", 200,
       R"([{"id":"a","state":"applied","hasBackup":true,"message":null},)"
       R"({"id":"b","state":"applied","hasBackup":true,"message":null}])",
       {R"(status ["a", "b"])"}},
      {"/v1/status", R"({"ids":[]})", 200, "[]", {"status []"}},
      {"/v1/status", "", 400, invalid, {}},
      {"/v1/apply", R"({"ids":["x"]})", 200,
       R"({"cancelled":false,"restorePoint":null,"results":[],"unknown":["x"]})",
       {R"(apply ["x"] restorePoint=true requester=site.test)"}},
      {"/v1/apply", R"({"ids":["x"],"restorePoint":false})", 200,
       R"({"cancelled":false,"restorePoint":null,"results":[],"unknown":["x"]})",
       {R"(apply ["x"] restorePoint=false requester=site.test)"}},
      {"/v1/apply", R"({"restorePoint":true})", 400, invalid + "missing field `ids`", {}},
      {"/v1/restore", R"([[]])", 200, "[]", {"restore [] requester=site.test"}},
      {"/v1/restore", R"({"ids":["refused"]})", 400, R"({"error":"Restore was cancelled."})",
       {R"(restore ["refused"] requester=site.test)"}},
      {"/v1/restore", R"({"ids":"all"})", 400, invalid, {}},
      {"/v1/system", "", 200, json::to_compact(system), {"system"}},
      {"/v1/network", "", 200, json::to_compact(network), {"network"}},
      {"/v1/sensors", "[]", 200, json::to_compact(sensors), {"sensors"}},
      {"/v1/storage", "{}", 200, json::to_compact(storage), {"storage minLargeBytes=524288000"}},
      {"/v1/storage", "[1048576]", 200, json::to_compact(storage), {"storage minLargeBytes=1048576"}},
      {"/v1/storage", R"({"minLargeBytes":-1})", 400, invalid, {"storage, body fault"}},
      {"/v1/cleaner/scan", "", 200, fmt::format("[{}]", json::to_compact(scan)), {"cleaner scan"}},
      {"/v1/cleaner/clean", R"({"ids":["temp","browser"]})", 200,
       R"([{"id":"temp","deletedFiles":3,"freedBytes":4096,"skippedFiles":1,"message":null},)"
       R"({"id":"browser","deletedFiles":3,"freedBytes":4096,"skippedFiles":1,"message":null}])",
       {R"(clean ["temp", "browser"] requester=site.test)"}},
      {"/v1/cleaner/clean", "", 400, invalid, {"clean, body fault"}},
      // The protected list is read again for the reply, after the programs were listed.
      {"/v1/apps", "[]", 200,
       fmt::format(R"({{"apps":[{}],"userProtected":["obs64.exe","discord.exe"]}})", json::to_compact(app)),
       {"protected", R"(running ["obs64.exe"])", "protected"}},
      {"/v1/apps/protect", R"({"exes":["obs64.exe","steam.exe"]})", 200, R"(["obs64.exe","steam.exe"])",
       {R"(protect ["obs64.exe", "steam.exe"])"}},
      {"/v1/apps/protect", R"({"exes":[]})", 400, R"x({"error":"Access is denied. (os error 5)"})x", {"protect []"}},
      {"/v1/apps/protect", "", 400, invalid, {}},
      {"/v1/apps/close", R"([["game.exe"]])", 200, R"([{"closed":"as written by the tool"}])",
       {R"(close ["game.exe"] requester=site.test)"}},
      {"/v1/apps/close", R"({"exes":["refused.exe"]})", 400, R"({"error":"Cancelled"})",
       {R"(close ["refused.exe"] requester=site.test)"}},
      {"/v1/apps/close", R"({"exes":"game.exe"})", 400, invalid + "invalid type: string", {}},
      {"/v1/startup", "{}", 200, fmt::format("[{}]", json::to_compact(startup)), {"startup"}},
      {"/v1/startup/set", R"({"id":"hkcu-run|Steam","enabled":false,"note":"x"})", 200,
       R"({"entry":"as written by the tool"})", {"startup set hkcu-run|Steam enabled=false requester=site.test"}},
      {"/v1/startup/set", R"({"id":"hkcu-run|Steam"})", 400, invalid + "missing field `enabled`", {}},
      {"/v1/ping", R"({"probes":[{"id":"a","host":"127.0.0.1","method":"tcp","port":80}],"count":0})", 200,
       tools::write_probe_results_json(probe_results({{"a", "127.0.0.1", tools::ProbeMethod::tcp, 80}})),
       {R"(probes ["a"] count=1)"}},
      {"/v1/ping", R"({"probes":[["a","h","icmp"],["b","h","tcp"]],"count":1000})", 200,
       tools::write_probe_results_json(probe_results(
           {{"a", "h", tools::ProbeMethod::icmp, std::nullopt}, {"b", "h", tools::ProbeMethod::tcp, std::nullopt}})),
       {R"(probes ["a", "b"] count=60)"}},
      {"/v1/ping", R"([[["a","h","icmp"]],7])", 200,
       tools::write_probe_results_json(probe_results({{"a", "h", tools::ProbeMethod::icmp, std::nullopt}})),
       {R"(probes ["a"] count=7)"}},
      {"/v1/ping", R"({"probes":[],"count":1})", 400, R"({"error":"Send between 1 and 16 targets"})", {}},
      {"/v1/ping", fmt::format(R"({{"probes":[{}],"count":1}})", fmt::join(std::vector<std::string>(17, R"(["a","h","icmp"])"), ",")),
       400, R"({"error":"Send between 1 and 16 targets"})", {}},
      {"/v1/ping", R"({"probes":[["a","h","icmp"]],"count":-1})", 400, invalid, {}},
      {"/v1/ping", R"({"probes":[["a","h","icmp"]],"count":2.5})", 400, invalid, {}},
      {"/v1/ping", R"({"probes":[["a","h","icmp"]]})", 400, invalid + "missing field `count`", {}},
      // The macro routes run in this order: idle, started, started again, stopped.
      {"/v1/macros/status", "", 200, R"({"running":false,"paused":false,"count":0})", {"macros status"}},
      {"/v1/macros/start", R"({"macros":[{"kind":"pickup","trigger":"E","speed":3}]})", 200,
       R"({"running":true,"paused":false,"count":1})", {"macros start 1 requester=site.test"}},
      {"/v1/macros/start",
       R"([[{"kind":"pickup","trigger":"E","speed":3},{"kind":"extras","trigger":"F","pump":"Q"}]])", 200,
       R"({"running":true,"paused":false,"count":2})", {"macros start 2 requester=site.test"}},
      {"/v1/macros/status", "[]", 200, R"({"running":true,"paused":false,"count":2})", {"macros status"}},
      // A body that does not read reaches the work as its message, which hands it back.
      {"/v1/macros/start", "", 400, invalid, {"macros start, body fault"}},
      {"/v1/macros/start", R"({"macros":[{"kind":"jump","trigger":"E"}]})", 400, invalid,
       {"macros start, body fault"}},
      {"/v1/macros/stop", "{}", 200, R"({"running":false,"paused":false,"count":0})",
       {"macros stop", "macros status"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    const auto reply = post(c.path, c.body);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path << " " << c.body;
    if (c.reply == invalid || c.reply.starts_with(invalid)) {
      EXPECT_TRUE(reply->body.starts_with(c.reply)) << c.path << " " << c.body << ": " << reply->body;
    } else {
      EXPECT_EQ(reply->body, c.reply) << c.path << " " << c.body;
    }
    EXPECT_EQ(calls, c.calls) << c.path << " " << c.body;
  }
}

TEST_F(FeatureRoutesTest, OverlayRoutesReadTheirBodyFirstAndWaitForTheWindow) {
  // No window has been set up in this process: the program is still starting.
  const std::string starting = R"({"error":"Tarnvik Rereva is still starting. Try again in a moment."})";
  auto reply = post("/v1/crosshair/hide", "");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, starting);
  for (std::string_view body : {"", "{}", R"({"Config":{}})", "[]"}) {
    reply = post("/v1/crosshair/show", body);
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->status, 400) << body;
    EXPECT_TRUE(reply->body.starts_with(R"({"error":"Invalid crosshair: )")) << body << ": " << reply->body;
  }
  // Settings that read, in either form of the body, go on to the window.
  for (const std::string& body :
       {fmt::format(R"({{"config":{}}})", kCrosshairObject), fmt::format("[{}]", kCrosshairObject)}) {
    reply = post("/v1/crosshair/show", body);
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->status, 400) << body;
    EXPECT_EQ(reply->body, starting) << body;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(FeatureRoutesTest, TheProgramListFailsWhenEitherReadOfTheProtectedListFails) {
  struct Case {
    int failing_read;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {1, {"protected"}},
      {2, {"protected", R"(running ["obs64.exe"])", "protected"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    protected_reads = 0;
    failing_protected_read = c.failing_read;
    const auto reply = post("/v1/apps", "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << c.failing_read;
    EXPECT_EQ(reply->body, R"({"error":"Couldn't read your protected apps: X"})") << c.failing_read;
    EXPECT_EQ(calls, c.calls) << c.failing_read;
  }
}

// The running-programs route over the program's own tools, with the protected list in
// a file system whose faults the test picks.
TEST(AppsRouteTest, ListsNoProgramsWhileTheUsersProtectedListCannotBeRead) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    platform::WinError read_fault;  // 0: the file reads
    std::uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"no list yet", std::nullopt, 0, 200, R"({"apps":[],"userProtected":[]})"},
      {"a list", R"(["game.exe"])", 0, 200, R"({"apps":[],"userProtected":["game.exe"]})"},
      {"held by another program", R"(["game.exe"])", platform::err::sharing_violation, 400,
       R"j({"error":"Couldn't read your protected apps: {}: The process cannot access the file because it is )j"
       R"j(being used by another process. (os error 32)"})j"},
      {"not a list", R"({"exes":["game.exe"]})", 0, 400,
       R"j({"error":"Couldn't read your protected apps: protected-apps.json isn't a list of program names )j"
       R"j((invalid type: map, expected a sequence at line 1 column 21)"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    TestPlatform tp({.files = &files});
    const std::filesystem::path list = tools::protected_apps_path(tp.platform);
    if (c.file) files.put(list, *c.file);
    if (c.read_fault != 0) files.fail(MemoryFileSystem::Op::read, list, c.read_fault);
    const agent::RouteTable routes =
        agent::feature_routes({tp.platform, {}, {}, {}, agent::native_tools(tp.platform)});
    agent::AgentState state(tp.platform, {std::string(kSite)}, tp.data_dir() / "agent-pairings.json", nullptr, {},
                            47999, routes);
    const auto route = std::find_if(routes.begin(), routes.end(), [](const auto& r) { return r.path == "/v1/apps"; });
    ASSERT_NE(route, routes.end());
    const agent::AgentReply reply =
        agent::agent_result_to_response(route->work({state, kSite, agent::site_label(kSite), ""}));
    EXPECT_EQ(reply.status, c.status);
    // A failure to read names the file (as JSON text: Windows paths hold backslashes).
    std::string body = c.body;
    const std::string quoted = json::to_compact(text::path_to_utf8(list));
    if (const auto at = body.find("{}"); at != std::string::npos) {
      body.replace(at, 2, quoted.substr(1, quoted.size() - 2));
    }
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(files.get(list), c.file);
  }
}

TEST_F(FeatureRoutesTest, PathsMatchExactly) {
  for (std::string_view path : {"/v1/status/", "/V1/STATUS", "/v1/Status", "/v1/status?x=1", "/v1/apps/",
                                "/v1/cleaner", "/v1/Storage", "/v1/ping/", "/v1/macros", "/v1/macros/start/",
                                "/v1/crosshair", "/v1/crosshair/show/", "/v1/Crosshair/hide"}) {
    EXPECT_FALSE(post(path, "{}")) << path;
  }
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tt::testing
