// The agent on the simulated gaming PC over real loopback sockets: a page's site pairs
// (the Yes/No box answered Yes), applies two tweaks, reads their status and restores
// them, and the window's own commands see the same backup.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/agent_harness.hpp"
#include "feature_routes.hpp"
#include "seeded_pc.hpp"
#include "shell/shell_support.hpp"
#include "state_file.hpp"
#include "tt/json/document.hpp"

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
  TestPlatform pc{{&registry, &power, nullptr, nullptr}};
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
                                     shell::registry_machine_facts(pc.platform), shell::EngineOps{}}),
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

}  // namespace
}  // namespace tt::testing
