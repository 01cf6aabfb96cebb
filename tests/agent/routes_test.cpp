// The agent's feature routes with a fake of each feature that records what it was asked
// for, and the reading rules every request body shares.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <map>

#include "agent.hpp"
#include "feature_routes.hpp"
#include "support/test_platform.hpp"

namespace tt::testing {
namespace {

constexpr std::string_view kSite = "https://site.test";

// Reads `body` as the record named `record` and writes it back, or gives the fault.
std::string read_as(std::string_view record, std::string_view body) {
  auto text = [&]<class T>() -> std::string {
    auto read = agent::read_request_body<T>(body);
    return read ? json::to_compact(*read) : read.error();
  };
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

TEST(RequestBodiesTest, EveryRecordReadsByTheSameRules) {
  struct Case {
    std::string_view record;
    std::string_view body;
    std::string_view expected;  // the record written back, or the start of the fault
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
  };
  for (const Case& c : cases) {
    const std::string got = read_as(c.record, c.body);
    if (c.expected.starts_with("Invalid request: ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.record << " " << c.body << "\n  got " << got;
      EXPECT_GT(got.size(), std::string_view("Invalid request: ").size()) << c.record << " " << c.body;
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
    engine.apply = [this](platform::Platform&, tweaks::BackupStore& store, const std::vector<std::string>& ids,
                          bool point, std::string_view requester) -> Result<ops::ApplyReport> {
      record(store, fmt::format("apply {} restorePoint={} requester={}", ids, point, requester));
      return ops::ApplyReport{.cancelled = false, .restore_point = std::nullopt, .results = {}, .unknown = ids};
    };
    engine.status = [this](platform::Platform&, tweaks::BackupStore& store,
                           const std::vector<std::string>& ids) -> Result<std::vector<ops::TweakStatus>> {
      record(store, fmt::format("status {}", ids));
      std::vector<ops::TweakStatus> out;
      for (const auto& id : ids) out.push_back({id, ops::TweakState::applied, true, std::nullopt});
      return out;
    };
    engine.restore = [this](platform::Platform&, tweaks::BackupStore& store, const std::vector<std::string>& ids,
                            std::string_view requester) -> Result<std::vector<ops::TweakReport>> {
      record(store, fmt::format("restore {} requester={}", ids, requester));
      if (ids == std::vector<std::string>{"refused"}) return fail("Restore was cancelled.");
      return std::vector<ops::TweakReport>{};
    };
    auto native_info = [this](tweaks::BackupStore& store) -> Result<shell::NativeInfo> {
      record(store, "info");
      return info;
    };
    routes = agent::agent_routes(agent::feature_routes({tp.platform, engine, native_info}));
    state = std::make_shared<agent::AgentState>(tp.platform, std::vector<std::string>{std::string(kSite)},
                                                tp.data_dir() / "agent-pairings.json", store,
                                                std::vector<agent::Pairing>{}, 47999, routes);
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
};

TEST_F(FeatureRoutesTest, EachRouteCallsItsFeatureWithTheBodyTheDefaultsAndTheSiteAsRequester) {
  struct Case {
    std::string_view path;
    std::string_view body;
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

TEST_F(FeatureRoutesTest, PathsMatchExactlyAndFeaturesNotBuiltHaveNoRoute) {
  for (std::string_view path : {"/v1/status/", "/V1/STATUS", "/v1/Status", "/v1/status?x=1", "/v1/system",
                                "/v1/network", "/v1/sensors", "/v1/storage", "/v1/cleaner/scan", "/v1/cleaner/clean",
                                "/v1/apps", "/v1/apps/protect", "/v1/apps/close", "/v1/startup", "/v1/startup/set",
                                "/v1/ping", "/v1/macros/start", "/v1/macros/stop", "/v1/macros/status",
                                "/v1/crosshair/show", "/v1/crosshair/hide"}) {
    EXPECT_FALSE(post(path, "{}")) << path;
  }
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tt::testing
