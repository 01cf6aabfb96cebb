#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "shell/shell_support.hpp"
#include "support/fake_desktop.hpp"
#include "support/fixed_machine_facts.hpp"
#include "support/test_platform.hpp"
#include "tt/shell/startup.hpp"

namespace tt::shell {
namespace {

using Strings = std::vector<std::string>;

platform::SysResult<platform::ProgramRun> exits(std::uint32_t code, std::string output = "") {
  return platform::ProgramRun{code, std::move(output)};
}

webview::WindowSpec labelled(std::string label) {
  webview::WindowSpec spec;
  spec.label = std::move(label);
  return spec;
}

// What the agent thread was given; shared with the detached thread, which may outlive
// the test that started it.
struct AgentSeen {
  std::mutex mutex;
  std::condition_variable given;
  Strings origins;
  std::shared_ptr<tweaks::BackupStore> store;

  void wait() {
    std::unique_lock lock(mutex);
    given.wait(lock, [&] { return store != nullptr; });
  }
};

class Startup : public ::testing::Test {
 protected:
  // A start sets the process-wide handle; the tests after this one find none.
  ~Startup() override { app_handle_cell().reset(); }

  int start(Strings args, BuildSettings settings = {"https://rereva.example/", ""}) { return start(tp, args, settings); }
  int start(testing::TestPlatform& p, Strings args, BuildSettings settings = {"https://rereva.example/", ""}) {
    StartupServices services{p.platform, seeded_machine_facts(), {},
                             [this](webview::AppConfig c) { return run(std::move(c)); },
                             [seen = agent](Strings origins, std::shared_ptr<tweaks::BackupStore> store) {
                               std::lock_guard lock(seen->mutex);
                               seen->origins = std::move(origins);
                               seen->store = std::move(store);
                               seen->given.notify_all();
                             },
                             [d = desktop.get()] { d->note("before exit"); }};
    return run_app(args, std::move(services), settings);
  }

  // Runs the application as the framework would: the setup hook, a crosshair window
  // beside the main one, then each window closed and destroyed, the crosshair first,
  // until the program asks to exit.
  Result<int> run(webview::AppConfig app) {
    desktop->note("run");
    config = std::move(app);
    if (auto setup = config.setup(desktop); !setup) return fail("Failed to setup app: " + setup.error());
    (void)desktop->create_window(labelled("crosshair"));
    for (const std::string label : {"crosshair", "main"}) {
      const auto window = desktop->window(label);
      if (!window) return fail("no window labelled " + label);
      config.on_window_event(*window, webview::WindowEvent::close_requested);
      config.on_window_event(*window, webview::WindowEvent::destroyed);
      if (desktop->exit_code()) break;
      desktop->note("still running after " + label);
    }
    return desktop->exit_code().value_or(-1);
  }

  testing::TestPlatform tp;
  std::shared_ptr<testing::FakeDesktop> desktop = std::make_shared<testing::FakeDesktop>();
  webview::AppConfig config;  // as the program handed it to the framework
  std::shared_ptr<AgentSeen> agent = std::make_shared<AgentSeen>();
};

TEST_F(Startup, TheLegacySwitchRemovesTheOldTaskAndExits) {
  const std::string end = "run schtasks.exe /End /TN Tarnvik Rereva Agent";
  const std::string del = "run schtasks.exe /Delete /F /TN Tarnvik Rereva Agent";
  struct Case {
    std::string_view what;
    std::string arg;
    std::vector<platform::SysResult<platform::ProgramRun>> schtasks;
    int code;
  };
  const Case cases[] = {
      {"both steps succeed", "--agent", {exits(0), exits(0)}, 0},
      {"the task was not running", "--uninstall-agent", {exits(1, "ERROR: not running"), exits(0)}, 0},
      {"the task cannot be deleted", "--agent",
       {exits(0), exits(1, "ERROR: The system cannot find the file specified.")}, 1},
      {"schtasks cannot start", "--agent", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestPlatform p;
    p.programs.runs["schtasks.exe"] = c.schtasks;
    EXPECT_EQ(start(p, {"tarnvik-rereva.exe", c.arg, "ignored"}), c.code);
    EXPECT_EQ(p.programs.log(), (Strings{end, del}));
    EXPECT_TRUE(desktop->log().empty());  // no window, no framework
    EXPECT_FALSE(std::filesystem::exists(p.data_dir()));  // the backup file is not touched
  }
  std::lock_guard lock(agent->mutex);
  EXPECT_FALSE(agent->store);  // no agent either
}

TEST_F(Startup, OnlyTheExactFirstArgumentIsTheSwitch) {
  for (const Strings& args : std::vector<Strings>{{"p"},
                                                  {"p", "--help"},
                                                  {"p", "x", "--agent"},
                                                  {"p", "--AGENT"},
                                                  {"p", "--agent=1"},
                                                  {"p", " --agent"},
                                                  {"p", "--uninstall-agent "}}) {
    EXPECT_FALSE(is_legacy_agent_switch(args)) << args.back();
  }
  EXPECT_TRUE(is_legacy_agent_switch(Strings{"p", "--agent"}));
  EXPECT_TRUE(is_legacy_agent_switch(Strings{"p", "--uninstall-agent", "x"}));
  EXPECT_FALSE(is_legacy_agent_switch(Strings{}));

  EXPECT_EQ(start({"tarnvik-rereva.exe", "x", "--agent"}), 0);  // a normal start
  EXPECT_TRUE(tp.programs.log().empty());
  EXPECT_EQ(desktop->log().front(), "run");
}

TEST_F(Startup, ComesUpInOrderAndEndsWhenTheMainWindowIsGone) {
  EXPECT_EQ(start({"tarnvik-rereva.exe"}, {"https://rereva.example/", " https://extra.example/ "}), 0);
  // The macros are stopped (before exit) only when the main window goes.
  EXPECT_EQ(desktop->log(), (Strings{"run", "create main", "create crosshair", "still running after crosshair",
                                     "before exit", "exit 0"}));

  // The agent got its own list of origins and the one backup store.
  agent->wait();
  {
    std::lock_guard lock(agent->mutex);
    EXPECT_EQ(agent->origins, (Strings{"https://rereva.example", "https://www.rereva.example", "https://extra.example"}));
    EXPECT_EQ(agent->store->path, tp.data_dir() / "backup.json");
  }
  EXPECT_FALSE(std::filesystem::exists(tp.data_dir()));

  const auto main_spec = desktop->spec("main");
  ASSERT_TRUE(main_spec);
  const webview::WindowSpec& main = *main_spec;
  EXPECT_EQ(main.content.kind, webview::WindowContent::Kind::embedded);
  EXPECT_EQ(main.content.target, "index.html");
  EXPECT_EQ(main.title, "Tarnvik Rereva Free");
  EXPECT_EQ(std::tuple(main.width, main.height, main.min_width, main.min_height), std::tuple(1360, 860, 1024, 680));
  EXPECT_EQ(std::tuple(main.visible, main.decorations, main.resizable, main.focused, main.transparent,
                       main.always_on_top, main.skip_taskbar, main.x, main.y),
            std::tuple(true, true, true, true, false, false, false, std::nullopt, std::nullopt));
  EXPECT_EQ(main.init_scripts,
            Strings{R"(window.__NOLVO_BOOT__ = {"app":"free","site":"https://rereva.example","title":"Tarnvik Rereva Free","version":"1.4.0"};)"});
  ASSERT_TRUE(main.navigation_filter);
  EXPECT_TRUE(main.navigation_filter("https://extra.example/x", false));
  // Only what the person started goes to the browser; a script or a redirect is refused
  // without opening anything.
  EXPECT_FALSE(main.navigation_filter("https://elsewhere.example/script", false));
  EXPECT_FALSE(main.navigation_filter("https://elsewhere.example/", true));
  EXPECT_EQ(tp.programs.log(), Strings{"open https://elsewhere.example/"});

  // The configuration came with it: pages, permission check and the dispatcher.
  ASSERT_TRUE(config.asset("/index.html"));
  EXPECT_EQ(config.check_access({"main", "https://www.rereva.example/"}, "native_info"), std::nullopt);
  EXPECT_EQ(config.check_access({"main", "https://extra.example/"}, "native_info"),
            "Command native_info not allowed by ACL");
  auto reply = std::make_shared<testing::RecordingReply>();
  EXPECT_TRUE(config.invoke({{"main", "tt://pages.invalid/index.html"}, "app_identity", "{}", reply}));
  EXPECT_TRUE(reply->get().starts_with(R"(ok {"app":"free")"));
  EXPECT_FALSE(config.invoke({{"main", "tt://pages.invalid/index.html"}, "nothing", "{}", reply}));
  EXPECT_TRUE(running_app_handle());
  // The windows' icon: a PNG whose header says 128 by 128 pixels.
  ASSERT_GE(config.icon_png.size(), 24u);
  EXPECT_EQ(config.icon_png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(config.icon_png.substr(16, 8), std::string_view("\0\0\0\x80\0\0\0\x80", 8));
}

// The framework keeps the configuration for as long as the application lives: callbacks
// that owned the application would keep it alive for ever.
TEST_F(Startup, TheCallbacksDoNotKeepTheApplicationAlive) {
  EXPECT_EQ(start({"tarnvik-rereva.exe"}), 0);
  const std::weak_ptr<webview::AppHandle> app = desktop;
  desktop.reset();
  app_handle_cell().reset();  // the process-wide handle, which the program keeps until it exits
  EXPECT_TRUE(app.expired());
  EXPECT_TRUE(config.on_window_event);  // still held, as by the framework
}

// A main window that cannot be created stops the program with the setup's own message;
// a loop that cannot run at all stops it as such. Nothing is written before the message.
TEST_F(Startup, StopsWithTheMessageOfWhatFailed) {
  // The program starts threads of its own before it stops: the dying process is a fresh
  // run of this test, not a fork of a test process that already runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(desktop->create_window(labelled("main")));  // the label is taken
  struct Case {
    std::string_view name;
    std::function<Result<int>(webview::AppConfig)> run_desktop;
    std::string stop;  // the start of standard error, as a regular expression
  };
  const Case cases[] = {
      {"setup fails", [this](webview::AppConfig c) -> Result<int> { return run(std::move(c)); },
       "^Failed to setup app: a window labelled main already exists"},
      {"no display", [](webview::AppConfig) -> Result<int> { return fail("The desktop window needs a display"); },
       "^error while running Tarnvik Rereva: The desktop window needs a display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupServices services{tp.platform, seeded_machine_facts(), {}, c.run_desktop, {}, {}};
    EXPECT_DEATH(run_app(Strings{"p"}, services, {"https://rereva.example", ""}), c.stop);
  }
}

TEST(StartupSteps, TheHandleCellKeepsItsFirstHandle) {
  AppHandleCell cell;
  EXPECT_FALSE(cell.get());
  auto first = std::make_shared<testing::FakeDesktop>();
  cell.set(first);
  cell.set(std::make_shared<testing::FakeDesktop>());
  EXPECT_EQ(cell.get(), first);
  cell.reset();
  EXPECT_FALSE(cell.get());
}

TEST(StartupSteps, TheBootScriptNamesTheSiteOriginWithoutASlash) {
  EXPECT_EQ(boot_script("https://a.example:8443"),
            R"(window.__NOLVO_BOOT__ = {"app":"free","site":"https://a.example:8443","title":"Tarnvik Rereva Free","version":"1.4.0"};)");
}

TEST(StartupSteps, ASiteUrlThatDoesNotParseStopsTheProgram) {
  testing::TestPlatform tp;
  StartupServices services{tp.platform, seeded_machine_facts(), {}, [](webview::AppConfig) { return 0; }, {}, {}};
  EXPECT_DEATH(run_app(Strings{"p", "--agent"}, services, {"no scheme here", ""}), "NOLVO_SITE_URL: ");
  EXPECT_TRUE(tp.programs.log().empty());
}

TEST(StartupSteps, TheCompiledSiteIsAnHttpsAddressThatParses) {
  const auto site = parse_site_url(compiled_settings().site_url);
  ASSERT_TRUE(site) << site.error();
  EXPECT_TRUE(site->origin->starts_with("https://"));
}

}  // namespace
}  // namespace tt::shell
