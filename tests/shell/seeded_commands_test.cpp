// The window's engine commands on the simulated gaming PC, through the permission check
// and the dispatcher, with the program's own engine and a temporary data folder.

#include <gtest/gtest.h>

#include "shell/shell_support.hpp"
#include "support/seeded_pc.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::shell {
namespace {

class SeededCommands : public testing::SeededPc {
 protected:
  std::shared_ptr<tweaks::BackupStore> store =
      std::make_shared<tweaks::BackupStore>(tweaks::data_dir(pc.platform) / "backup.json");
  AppContext context = app_context(*parse_site_url("https://rereva.example"));
  Dispatcher dispatcher{std::make_shared<CommandContext>(CommandContext{
                            pc.platform, AppState{store}, registry_machine_facts(pc.platform), EngineOps{}, {}}),
                        std::make_shared<BlockingPool>()};
  const webview::Caller page{"main", "https://www.rereva.example/apps"};

  std::string call(std::string_view command, std::string_view args = "{}") {
    return testing::call(context, dispatcher, page, command, args);
  }
};

TEST_F(SeededCommands, NativeInfoAndIdentityDescribeThisPc) {
  const std::string info = call("native_info");
  EXPECT_TRUE(info.starts_with(R"(ok {"version":"1.4.0","elevated":true,"tweakCount":128,"backedUp":[],)"
                               R"("platform":"windows","arch":"x86_64","os":"Windows 11","supported":["telemetry",)"))
      << info;
  const std::string identity = call("app_identity");
  EXPECT_TRUE(identity.starts_with(R"(ok {"app":"free","version":"1.4.0","device":")")) << identity;
  EXPECT_EQ(identity.size(), std::string_view(R"(ok {"app":"free","version":"1.4.0","device":""})").size() + 64);
}

TEST_F(SeededCommands, StatusApplyAndRestoreThroughTheCommands) {
  EXPECT_EQ(call("tweak_status", R"({"ids":["telemetry","ultimate","cpu-epp-ecores","nope"]})"),
            R"(ok [{"id":"telemetry","state":"notApplied","hasBackup":false,"message":null},)"
            R"({"id":"ultimate","state":"unsupported","hasBackup":false,)"
            R"("message":"Not available in Tarnvik Rereva Desktop yet."},)"
            R"({"id":"cpu-epp-ecores","state":"notApplicable","hasBackup":false,"message":null}])");

  pc.boxes.answer(platform::box::yes);
  const std::string applied = call("apply_tweaks", R"({"ids":["telemetry"],"restorePoint":true})");
  EXPECT_TRUE(applied.starts_with(R"(ok {"cancelled":false,"restorePoint":{"Ok":"Restore point requested"},)"
                                  R"("results":[{"id":"telemetry","label":"Disable telemetry and DiagTrack",)"
                                  R"("outcome":"applied","reboot":true,"message":null,"changes":[)"))
      << applied;
  EXPECT_EQ(call("tweak_status", R"({"ids":["telemetry"]})"),
            R"(ok [{"id":"telemetry","state":"applied","hasBackup":true,"message":null}])");
  EXPECT_TRUE(call("native_info").find(R"("backedUp":["telemetry"])") != std::string::npos);

  pc.boxes.answer(platform::box::yes);
  const std::string restored = call("restore_tweaks", R"({"ids":[]})");
  EXPECT_TRUE(restored.find(R"("outcome":"restored")") != std::string::npos) << restored;
  EXPECT_EQ(call("tweak_status", R"({"ids":["telemetry"]})"),
            R"(ok [{"id":"telemetry","state":"notApplied","hasBackup":false,"message":null}])");
}

}  // namespace
}  // namespace tt::shell
