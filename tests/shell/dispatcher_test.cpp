// Calls through the permission check and the dispatcher, as the window's pages make them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/fake_desktop.hpp"
#include "support/fake_reachability.hpp"
#include "support/fixed_machine_facts.hpp"
#include "shell/shell_support.hpp"
#include "support/test_platform.hpp"
#include "tt/consent/confirm.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::shell {
namespace {

using testing::kBootPage;


class Commands : public ::testing::Test {
 protected:
  std::shared_ptr<CommandContext> make_context() {
    EngineOps engine;
    engine.status = [this](platform::Platform&, tweaks::BackupStore&, const std::vector<std::string>& ids)
        -> Result<std::vector<ops::TweakStatus>> {
      note("status " + std::to_string(ids.size()));
      return statuses(ids);
    };
    engine.apply = [this](platform::Platform& p, tweaks::BackupStore&, const std::vector<std::string>& ids, bool rp,
                          std::string_view requester) -> Result<ops::ApplyReport> {
      note(fmt::format("apply {} {} {}", ids.size(), rp, requester));
      if (hold_apply && !consent::confirm_dialog(p.boxes, "apply?")) return cancelled();
      return ops::ApplyReport{};
    };
    engine.restore = [this](platform::Platform&, tweaks::BackupStore&, const std::vector<std::string>& ids,
                            std::string_view requester) -> Result<std::vector<ops::TweakReport>> {
      note(fmt::format("restore {} {}", ids.size(), requester));
      return fail("Cancelled. Nothing was changed.");
    };
    return std::make_shared<CommandContext>(CommandContext{
        tp.platform, AppState{store}, seeded_machine_facts(), engine, [this] { return app_handle; }});
  }

  static ops::ApplyReport cancelled() {
    ops::ApplyReport report;
    report.cancelled = true;
    return report;
  }

  static std::vector<ops::TweakStatus> statuses(const std::vector<std::string>& ids) {
    std::vector<ops::TweakStatus> out;
    for (const auto& id : ids) out.push_back({id, ops::TweakState::not_applied, false, std::nullopt});
    return out;
  }

  std::string call(const webview::Caller& caller, std::string_view command, std::string_view args = "{}") {
    return testing::call(app, dispatcher, caller, command, args);
  }

  testing::FakeReachability network;
  testing::TestPlatform tp{{.reachability = &network}};
  std::shared_ptr<testing::FakeDesktop> desktop = std::make_shared<testing::FakeDesktop>();
  std::shared_ptr<webview::AppHandle> app_handle = desktop;
  std::shared_ptr<tweaks::BackupStore> store =
      std::make_shared<tweaks::BackupStore>(tweaks::data_dir(tp.platform) / "backup.json");
  void note(std::string call) {
    std::lock_guard lock(calls_mutex);
    calls.push_back(std::move(call));
  }
  std::mutex calls_mutex;
  std::vector<std::string> calls;
  bool hold_apply = false;
  std::shared_ptr<CommandContext> context = make_context();
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
  Dispatcher dispatcher{context, pool};
  AppContext app = app_context(parse_site_url("https://rereva.example").value());
};

// {"names":[...]} of `count` distinct program names, the one at `bad` not a program name.
std::string names_json(int count, int bad) {
  std::string out = R"({"names":[)";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += i == bad ? std::string("\"notes.txt\"") : fmt::format("\"app{}.exe\"", i);
  }
  return out + "]}";
}

TEST_F(Commands, EachCallerGetsItsExactReplyOrRejection) {
  const std::string device = "36fd4dde9b74518c8070cd45c7ed7126477c138ec4efab6d153a35a6fb8ab267";
  const std::string status_ab = "ok " + json::to_compact(statuses({"a", "b"}));
  struct Case {
    webview::Caller caller;
    std::string command;
    std::string args;
    std::string outcome;  // a trailing "..." compares the beginning only
  };
  const Case cases[] = {
      // Who may call.
      {{"main", std::string(kBootPage)}, "native_info", "{}",
       R"(ok {"version":"1.4.0","elevated":true,"tweakCount":128,"backedUp":[],"platform":"windows","arch":"x86_64","os":"Windows 11","supported":[...)"},
      {{"main", "https://rereva.example/apps"}, "app_identity", "{}",
       R"(ok {"app":"free","version":"1.4.0","device":")" + device + R"("})"},
      {{"main", "https://www.rereva.example/a/b?c=1#d"}, "app_identity", "null", "ok {\"app\":\"free\"..."},
      {{"main", "http://rereva.example/apps"}, "native_info", "{}", "err Command native_info not allowed by ACL"},
      {{"main", "https://rereva.example:8443/"}, "native_info", "{}", "err Command native_info not allowed by ACL"},
      {{"main", "https://other.example/"}, "native_info", "{}", "err Command native_info not allowed by ACL"},
      {{"main", "tt://elsewhere/index.html"}, "native_info", "{}", "err Command native_info not allowed by ACL"},
      {{"main", "http://localhost/index.html"}, "native_info", "{}", "err Command native_info not allowed by ACL"},
      {{"crosshair", "tt://pages.invalid/crosshair.html"}, "hide_crosshair", "{}",
       "err Command hide_crosshair not allowed by ACL"},
      {{"crosshair", "tt://pages.invalid/crosshair.html"}, "no_such_command", "{}",
       "err Command no_such_command not allowed by ACL"},
      // What may be called.
      {{"main", std::string(kBootPage)}, "route_tunnel_status", "{}", "err Command route_tunnel_status not allowed by ACL"},
      {{"main", "https://rereva.example/"}, "route_tunnel_keygen", "{}",
       "err Command route_tunnel_keygen not allowed by ACL"},
      {{"main", std::string(kBootPage)}, "route_tunnel_connect", "{}", "err Command route_tunnel_connect not allowed by ACL"},
      {{"main", std::string(kBootPage)}, "route_tunnel_disconnect", "{}",
       "err Command route_tunnel_disconnect not allowed by ACL"},
      {{"main", std::string(kBootPage)}, "plugin:event|listen", "{}", "err Command plugin:event|listen not allowed by ACL"},
      {{"main", std::string(kBootPage)}, "plugin:opener|open_url", R"({"url":"https://x.example"})",
       "err Command plugin:opener|open_url not allowed by ACL"},
      {{"main", std::string(kBootPage)}, "NATIVE_INFO", "{}", "err Command NATIVE_INFO not found"},
      {{"main", std::string(kBootPage)}, "native_info ", "{}", "err Command native_info  not found"},
      // Arguments.
      {{"main", std::string(kBootPage)}, "tweak_status", "{}",
       "err invalid args `ids` for command `tweak_status`: command tweak_status missing required key ids"},
      {{"main", std::string(kBootPage)}, "tweak_status", "[]",
       "err invalid args `ids` for command `tweak_status`: command tweak_status missing required key ids"},
      {{"main", std::string(kBootPage)}, "tweak_status", R"({"ids":null})",
       "err invalid args `ids` for command `tweak_status`: invalid type: null, expected a sequence"},
      {{"main", std::string(kBootPage)}, "tweak_status", R"({"ids":[1]})",
       "err invalid args `ids` for command `tweak_status`: invalid type: integer `1`, expected a string"},
      {{"main", std::string(kBootPage)}, "tweak_status", R"({"ids":["a","b"],"other":{"x":1}})", status_ab},
      {{"main", std::string(kBootPage)}, "apply_tweaks", R"({"ids":["a"],"restorePoint":"yes"})",
       "err invalid args `restorePoint` for command `apply_tweaks`: invalid type: string \"yes\", expected a boolean"},
      {{"main", std::string(kBootPage)}, "apply_tweaks", R"({"restorePoint":"yes"})",
       "err invalid args `ids` for command `apply_tweaks`: command apply_tweaks missing required key ids"},
      {{"main", std::string(kBootPage)}, "apply_tweaks", R"({"ids":["a","b"],"restorePoint":true})",
       "ok " + json::to_compact(ops::ApplyReport{})},
      {{"main", std::string(kBootPage)}, "restore_tweaks", R"({"ids":"a"})",
       "err invalid args `ids` for command `restore_tweaks`: invalid type: string \"a\", expected a sequence"},
      {{"main", std::string(kBootPage)}, "restore_tweaks", R"({"ids":[]})", "err Cancelled. Nothing was changed."},
      {{"main", std::string(kBootPage)}, "open_system_restore", "{}", "ok null"},
      // Arguments that cannot be read at all: the reader says why, for the first argument.
      {{"main", std::string(kBootPage)}, "tweak_status", R"({"ids":["\ud800"]})",
       "err invalid args `ids` for command `tweak_status`: invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF; last read: '\"\\ud800\"' at line 1 column 16"},
      {{"main", std::string(kBootPage)}, "apply_tweaks", R"({"ids":)" + std::string(70, '[') + std::string(70, ']') + "}",
       "err invalid args `ids` for command `apply_tweaks`: recursion limit exceeded at line 1 column 71"},
      {{"main", std::string(kBootPage)}, "restore_tweaks", "{", "err invalid args `ids` for command `restore_tweaks`: unexpected end of input; expected string literal at line 1 "
       "column 1"},
      // A command that takes nothing from the page does not read them.
      {{"main", std::string(kBootPage)}, "open_system_restore", "{", "ok null"},
      // The force close checks every name before the count, and the count before its box.
      {{"main", std::string(kBootPage)}, "kill_processes", R"({"names":[]})", "err Pick between 1 and 64 apps"},
      {{"main", std::string(kBootPage)}, "kill_processes", names_json(65, -1), "err Pick between 1 and 64 apps"},
      {{"main", std::string(kBootPage)}, "kill_processes", names_json(65, 2), "err notes.txt isn't a valid program name"},
      {{"main", std::string(kBootPage)}, "kill_processes", R"({"names":["Game.EXE","csrss.exe"]})",
       "err csrss.exe is protected and was not closed"},
      {{"main", std::string(kBootPage)}, "kill_processes", R"({"names":["tt-never-running.exe"]})", "err Cancelled"},
  };
  for (const auto& c : cases) {
    const std::string got = call(c.caller, c.command, c.args);
    const std::string where = c.caller.window_label + " " + c.caller.page_url + " " + c.command + " " + c.args;
    if (c.outcome.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.outcome.substr(0, c.outcome.size() - 3))) << where << "\n" << got;
    } else {
      EXPECT_EQ(got, c.outcome) << where;
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"status 2", "apply 2 true Tarnvik Rereva", "restore 0 Tarnvik Rereva"}));
  EXPECT_EQ(tp.programs.log(), (std::vector<std::string>{"start rstrui.exe", "start rstrui.exe"}));
}

TEST_F(Commands, SystemRestoreThatCannotStartRejectsWithTheSystemsText) {
  tp.programs.start_result = platform::sys_fail(platform::err::file_not_found);
  EXPECT_EQ(call({"main", std::string(kBootPage)}, "open_system_restore"),
            "err " + platform::os_error_text(tp.platform.errors, platform::err::file_not_found));
}

TEST_F(Commands, AnIdentityNeedsAMachineIdentifier) {
  context->machine.machine_guid = [] { return std::optional<std::string>(); };
  EXPECT_EQ(call({"main", std::string(kBootPage)}, "app_identity"), "err Could not identify this PC");
}

TEST_F(Commands, ABrokenBackupFileRejectsNativeInfoWithTheLoadMessage) {
  ASSERT_TRUE(tp.platform.files.create_directories(store->path.parent_path()));
  ASSERT_TRUE(tp.platform.files.write_file(store->path, "{\"tweaks\": ["));
  const std::string got = call({"main", std::string(kBootPage)}, "native_info");
  EXPECT_TRUE(got.starts_with("err Backup file is unreadable (")) << got;
  EXPECT_TRUE(got.ends_with(") It was left untouched at " + text::path_to_utf8(store->path)) ||
              got.ends_with("). It was left untouched at " + text::path_to_utf8(store->path)))
      << got;
}

TEST_F(Commands, AJobThatThrowsIsStillAnswered) {
  context->engine.restore = [](auto&, auto&, auto&, auto) -> Result<std::vector<ops::TweakReport>> {
    throw std::runtime_error("out of luck");
  };
  auto reply = testing::start_call(app, dispatcher, {"main", std::string(kBootPage)}, "restore_tweaks", R"({"ids":[]})");
  EXPECT_EQ(reply->get(), "err the command's job failed: out of luck");
  EXPECT_EQ(reply->answers(), 1);
}

TEST_F(Commands, AnApplyWaitingInItsBoxBlocksNoOtherCommand) {
  testing::HeldMessageBoxes held;
  testing::TestPlatform held_tp({.boxes = &held});
  platform::Platform& held_platform = held_tp.platform;
  auto held_context = std::make_shared<CommandContext>(CommandContext{
      held_platform, context->state, context->machine, context->engine, context->app_handle});
  hold_apply = true;
  Dispatcher d(held_context, pool);
  const webview::Caller page{"main", std::string(kBootPage)};

  auto apply = testing::start_call(app, d, page, "apply_tweaks", R"({"ids":["a"],"restorePoint":false})");
  ASSERT_TRUE(held.wait_open());
  EXPECT_TRUE(testing::call(app, d, page, "native_info").starts_with("ok {\"version\":\"1.4.0\""));
  EXPECT_EQ(testing::call(app, d, page, "restore_tweaks", R"({"ids":["x"]})"), "err Cancelled. Nothing was changed.");
  EXPECT_EQ(testing::call(app, d, page, "tweak_status", R"({"ids":["x"]})"), "ok " + json::to_compact(statuses({"x"})));
  EXPECT_FALSE(apply->answered());

  held.answer(platform::box::no);
  EXPECT_EQ(apply->get(), "ok " + json::to_compact(cancelled()));
}

// The tool and overlay commands: their argument checks, in the order they are made.
TEST_F(Commands, ToolAndOverlayCommandsCheckTheirArgumentsBeforeTheWork) {
  const auto probes = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += fmt::format(R"({}{{"id":"t{}","host":"10.0.0.{}","method":"tcp"}})", i ? "," : "", i, i);
    return out + "]";
  };
  const std::string crosshair =
      R"({"rects":[[0,0,2,2,1]],"color":"#0f0","outline":false,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ping_targets {}", "err invalid args `probes` for command `ping_targets`: command ping_targets missing required key probes"},
      {R"(ping_targets {"probes":[]})", "err invalid args `count` for command `ping_targets`: command ping_targets missing required key count"},
      {R"(ping_targets {"probes":[],"count":1})", "err Send between 1 and 16 targets"},
      {R"(ping_targets {"probes":)" + probes(17) + R"(,"count":1})", "err Send between 1 and 16 targets"},
      {R"(ping_targets {"probes":[{"id":"a","host":"h","method":"udp"}],"count":1})",
        "err invalid args `probes` for command `ping_targets`: unknown variant `udp`, expected `icmp` or `tcp`..."},
      {R"(ping_targets {"probes":)" + probes(1) + R"(,"count":-1})",
        "err invalid args `count` for command `ping_targets`: invalid value: integer `-1`, expected u32..."},
      {R"(ping_targets {"probes":)" + probes(1) + R"(,"count":4294967296})",
        "err invalid args `count` for command `ping_targets`: invalid value: integer `4294967296`, expected u32..."},
      {R"(ping_targets {"probes":[{"id":"x","host":"::1","method":"icmp","port":9}],"count":1})",
        R"(ok [{"id":"x","ip":null,"method":"icmp","samples":[],"error":"::1 has no IPv4 address"}])"},
      {"show_crosshair {}",
        "err invalid args `config` for command `show_crosshair`: command show_crosshair missing required key config"},
      {R"(show_crosshair {"config":[1]})",
        "err invalid args `config` for command `show_crosshair`: invalid length 1, expected struct Crosshair with 9 elements..."},
      {R"(show_crosshair {"config":)" + crosshair.substr(0, crosshair.find("#0f0")) + "#0f0f" +
            crosshair.substr(crosshair.find("#0f0") + 4) + "}",
        "err Invalid crosshair"},
      {"hide_crosshair {}", "ok null"},
      {R"(show_crosshair {"config":)" + crosshair + "}", "ok null"},
      {R"(show_crosshair {"config":)" + crosshair + "}", "ok null"},
      {"hide_crosshair null", "ok null"},
  };
  network.names["::1"] = std::vector<platform::Ipv4>{};
  const webview::Caller page{"main", std::string(kBootPage)};
  for (const auto& c : cases) {
    const auto space = c.first.find(' ');
    const std::string got = call(page, c.first.substr(0, space), c.first.substr(space + 1));
    if (c.second.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.second.substr(0, c.second.size() - 3))) << c.first << "\n" << got;
    } else {
      EXPECT_EQ(got, c.second) << c.first;
    }
  }
  // Only the ping whose arguments passed reached the network, and one overlay was
  // created, updated and removed.
  EXPECT_EQ(network.calls(), std::vector<std::string>{"resolve ::1"});
  const auto log = desktop->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("create crosshair")), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("show crosshair#1")), 1);
  EXPECT_EQ(desktop->window("crosshair"), nullptr);
}

TEST_F(Commands, PingTargetsProbesEveryTargetWithTheClampedCount) {
  network.open_ports = {443};
  const auto ping = [&](std::string_view args) { return call({"main", std::string(kBootPage)}, "ping_targets", args); };
  std::string sixteen;
  for (int i = 0; i < 16; ++i) {
    sixteen += fmt::format(R"({}["t{}","10.0.0.{}","tcp"])", i ? "," : "", i, i);
  }
  const std::string got = ping(R"({"probes":[)" + sixteen + R"(],"count":0})");
  ASSERT_TRUE(got.starts_with("ok ")) << got;
  auto results = json::read_document(got.substr(3)).value();
  ASSERT_EQ(results.items.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(results.items[i].find("id")->text, fmt::format("t{}", i));
    EXPECT_EQ(results.items[i].find("samples")->items.size(), 1u) << "count 0 is one attempt";
  }
  const std::string two = ping(R"({"probes":[{"id":"a","host":"10.9.9.9","method":"tcp","port":80}],"count":2})");
  EXPECT_EQ(two, R"(ok [{"id":"a","ip":"10.9.9.9","method":"tcp","samples":[null,null],"error":null}])");
}

}  // namespace
}  // namespace tt::shell
