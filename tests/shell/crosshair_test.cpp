// The crosshair overlay's settings, placement and window lifecycle, against a desktop
// that records what is asked of it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "support/fake_desktop.hpp"
#include "tt/shell/crosshair.hpp"

namespace tt::shell {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

Crosshair sample() {
  Crosshair c;
  c.rects = {{0, 0, 2, 2, 1}, {0, -6, 2, 6, 0}};
  c.color = "#00ff00";
  c.outline = true;
  c.rotation = 45;
  c.opacity = 0.5;
  c.x = 0;
  c.y = 0;
  c.box_size = 64;
  return c;
}

Result<Crosshair> read(std::string_view text) { return json::from_text<Crosshair>(text); }

std::string error_of(const Result<Crosshair>& r) { return r ? "ok" : r.error(); }

TEST(CrosshairSettings, ReadAsObjectOrArrayWithTheReadersTexts) {
  const std::string rects = R"([[0,0,2,2,1]])";
  struct Case {
    std::string text;
    std::string outcome;  // "ok", or the start of the reader's message
  };
  const Case cases[] = {
      {R"({"rects":)" + rects + R"(,"color":"#fff","outline":false,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})", "ok"},
      {R"({"boxSize":64,"y":0,"x":0,"opacity":1,"rotation":0,"outline":false,"color":"#fff","rects":)" + rects +
           R"(,"quiet":true,"other":[1,{"a":2}]})",
       "ok"},
      {R"({"rects":)" + rects + R"(,"color":"#fff","outline":false,"outline":true,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})",
       "duplicate field `outline`"},
      {R"({"rects":)" + rects + R"(,"color":"#fff","outline":false,"rotation":0,"opacity":1,"x":0,"y":0})",
       "missing field `boxSize`"},
      {"[" + rects + R"(,"#fff",false,0,1,0,0,64])", "ok"},
      {"[" + rects + R"(,"#fff",false,0,1,0,0,64,true])", "ok"},
      {"[" + rects + R"(,"#fff",false,0,1,0,0])", "invalid length 7, expected struct Crosshair with 9 elements"},
      {"[" + rects + R"(,"#fff",false,0,1,0,0,64,true,1])", "invalid length 10, expected struct Crosshair with 9 elements"},
      {"5", "invalid type: integer `5`, expected struct Crosshair"},
      {R"("crosshair")", "invalid type: string \"crosshair\", expected struct Crosshair"},
      {R"({"rects":[[0,0,2,2]],"color":"#fff","outline":false,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})",
       "invalid length 4, expected an array of length 5"},
      {R"({"rects":[[0,0,2,2,1,0]],"color":"#fff","outline":false,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})",
       "invalid length 6, expected an array of length 5"},
      {R"({"rects":[[0,0,"2",2,1]],"color":"#fff","outline":false,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})",
       "invalid type: string \"2\", expected f64"},
      {R"({"rects":)" + rects + R"(,"color":255,"outline":false,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})",
       "invalid type: integer `255`, expected a string"},
      {R"({"rects":)" + rects + R"(,"color":"#fff","outline":1,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":64})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    const std::string got = error_of(read(c.text));
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.text << "\n" << got;
  }
  const auto eight = read("[" + rects + R"(,"#fff",true,-12.5,1,3,4,64])").value();
  EXPECT_EQ(std::tuple(eight.outline, eight.rotation, eight.x, eight.y, eight.box_size, eight.quiet),
            std::tuple(true, -12.5, 3.0, 4.0, 64.0, false));
}

TEST(CrosshairSettings, ValidationAcceptsOnlyTheListedColoursShapeCountsAndBounds) {
  struct Case {
    std::string what;
    std::function<void(Crosshair&)> change;
    bool valid;
  };
  const auto rects = [](std::size_t n) { return std::vector<std::array<double, 5>>(n, {0, 0, 2, 2, 0}); };
  const Case cases[] = {
      {"#abc", [](Crosshair& c) { c.color = "#abc"; }, true},
      {"#AbCdEf", [](Crosshair& c) { c.color = "#AbCdEf"; }, true},
      {"#11223344", [](Crosshair& c) { c.color = "#11223344"; }, true},
      {"#abcd", [](Crosshair& c) { c.color = "#abcd"; }, false},
      {"abc", [](Crosshair& c) { c.color = "abc"; }, false},
      {"#abg", [](Crosshair& c) { c.color = "#abg"; }, false},
      {"empty colour", [](Crosshair& c) { c.color = ""; }, false},
      {"#", [](Crosshair& c) { c.color = "#"; }, false},
      {"# and 6 with a space", [](Crosshair& c) { c.color = "#12345 "; }, false},
      {"0 rects", [&](Crosshair& c) { c.rects = rects(0); }, false},
      {"32 rects", [&](Crosshair& c) { c.rects = rects(32); }, true},
      {"33 rects", [&](Crosshair& c) { c.rects = rects(33); }, false},
      {"512", [](Crosshair& c) { c.rects = {{512, -512, 512, 512, 512}}; }, true},
      {"512.5", [](Crosshair& c) { c.rects = {{0, 0, 512.5, 2, 0}}; }, false},
      {"round 513", [](Crosshair& c) { c.rects = {{0, 0, 2, 2, 513}}; }, false},
      {"infinite", [](Crosshair& c) { c.rects = {{0, -INFINITY, 2, 2, 0}}; }, false},
      {"NaN", [](Crosshair& c) { c.rects = {{0, 0, NAN, 2, 0}}; }, false},
  };
  for (const auto& c : cases) {
    Crosshair settings = sample();
    c.change(settings);
    testing::FakeDesktop desktop;
    CrosshairOverlay overlay(1h);
    auto shown = overlay.show(desktop, settings);
    EXPECT_EQ(shown.has_value(), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(shown.error(), "Invalid crosshair") << c.what;
      EXPECT_EQ(desktop.log(), Strings{}) << c.what << ": nothing happens";
      EXPECT_EQ(overlay.generation(), 0u) << c.what;
    }
    overlay.hide(desktop);
  }
}

// The window and page of a first show, for the given settings.
struct Created {
  webview::WindowSpec spec;
  std::string init_script;
};
Created create(Crosshair settings, std::optional<webview::Monitor> monitor = std::nullopt) {
  testing::FakeDesktop desktop;
  desktop.monitor = monitor;
  CrosshairOverlay overlay(1h);
  EXPECT_TRUE(overlay.show(desktop, std::move(settings)));
  overlay.hide(desktop);
  const auto specs = desktop.specs();
  EXPECT_EQ(specs.size(), 1u);
  if (specs.empty()) return {};
  return {specs[0], specs[0].init_scripts.empty() ? "" : specs[0].init_scripts[0]};
}

TEST(CrosshairOverlay, ClampsSizeAndOpacityForTheWindowAndThePage) {
  struct Case {
    double box_size, opacity;
    double window_size;
    std::string page_part;
  };
  const Case cases[] = {
      {2, 0, 8, R"("opacity":0.1,"x":0.0,"y":0.0,"boxSize":8.0,)"},
      {4000, 3, 512, R"("opacity":1.0,"x":0.0,"y":0.0,"boxSize":512.0,)"},
      {100.5, 0.75, 100.5, R"("opacity":0.75,"x":0.0,"y":0.0,"boxSize":100.5,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("a box of {} at opacity {}", c.box_size, c.opacity));
    Crosshair settings = sample();
    settings.box_size = c.box_size;
    settings.opacity = c.opacity;
    const Created made = create(settings);
    EXPECT_EQ(std::tuple(made.spec.width, made.spec.height), std::tuple(c.window_size, c.window_size));
    EXPECT_NE(made.init_script.find(c.page_part), std::string::npos) << made.init_script;
  }
}

TEST(CrosshairOverlay, PlacesTheCentreOnThePrimaryMonitorInLogicalPixels) {
  struct Case {
    std::string_view what;
    std::optional<webview::Monitor> monitor;
    double x, y, box_size;
    double left, top;
  };
  const Case cases[] = {
      {"a scaled monitor", webview::Monitor{0, 0, 2560, 1440, 1.5}, 0, 0, 64, 2560 * 0.5 / 1.5 - 32, 448},
      {"a second monitor", webview::Monitor{1920, 0, 1920, 1080, 1}, -10, 20, 32, 1920 + 960 - 10 - 16,
       540 + 20 - 16},
      {"no monitor", std::nullopt, 0, 0, 64, 960 - 32, 540 - 32},
      {"an offset past the limit", std::nullopt, 5000, -5000, 64, 960 + 2000 - 32, 540 - 2000 - 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Crosshair settings = sample();
    settings.x = c.x;
    settings.y = c.y;
    settings.box_size = c.box_size;
    const Created made = create(settings, c.monitor);
    EXPECT_DOUBLE_EQ(made.spec.x.value_or(-1), c.left);
    EXPECT_DOUBLE_EQ(made.spec.y.value_or(-1), c.top);
  }
  EXPECT_NEAR(crosshair_position(sample(), webview::Monitor{0, 0, 2560, 1440, 1.5}).x, 821.3333, 1e-4);

  // The offset is clamped for the placement only: the page still sees 5000.
  Crosshair far = sample();
  far.x = 5000;
  EXPECT_NE(create(far).init_script.find(R"("x":5000.0,)"), std::string::npos);

  testing::FakeDesktop failing;
  failing.monitor_query_fails = true;
  CrosshairOverlay overlay(1h);
  ASSERT_TRUE(overlay.show(failing, sample()));
  EXPECT_EQ(failing.specs().at(0).x, 960 - 32);
  overlay.hide(failing);
}

TEST(CrosshairOverlay, CreatesATransparentClickThroughTopmostWindowWithTheSettingsForItsPage) {
  const Created made = create(sample());
  const webview::WindowSpec& s = made.spec;
  EXPECT_EQ(s.label, "crosshair");
  EXPECT_EQ(s.content.target, "crosshair.html");
  EXPECT_EQ(s.title, "Tarnvik Crosshair");
  EXPECT_EQ(made.init_script,
            R"(window.__NOLVO_CROSSHAIR__ = {"rects":[[0.0,0.0,2.0,2.0,1.0],[0.0,-6.0,2.0,6.0,0.0]],"color":"#00ff00",)"
            R"("outline":true,"rotation":45.0,"opacity":0.5,"x":0.0,"y":0.0,"boxSize":64.0,"quiet":false};)");
  EXPECT_TRUE(s.transparent && s.always_on_top && s.skip_taskbar && s.visible);
  EXPECT_FALSE(s.decorations || s.resizable || s.focused || s.shadow || s.always_on_bottom);

  testing::FakeDesktop desktop;
  CrosshairOverlay overlay(1h);
  ASSERT_TRUE(overlay.show(desktop, sample()));
  EXPECT_EQ(desktop.log(), (Strings{"create crosshair", "click_through crosshair#1 true"}));
  EXPECT_EQ(overlay.generation(), 2u);
  overlay.hide(desktop);
}

TEST(CrosshairOverlay, ASecondShowRedrawsTheSameWindowInPlace) {
  testing::FakeDesktop desktop;
  CrosshairOverlay overlay(1h);
  ASSERT_TRUE(overlay.show(desktop, sample()));
  desktop.clear_log();
  Crosshair moved = sample();
  moved.x = 10;
  moved.box_size = 32;
  moved.color = "#f00";
  ASSERT_TRUE(overlay.show(desktop, moved));
  EXPECT_EQ(desktop.log(),
            (Strings{"size crosshair#1 32 32", "position crosshair#1 954 524",
                     "eval crosshair#1 window.__nolvoDraw && window.__nolvoDraw(" + json::to_compact([&] {
                       Crosshair page = moved;
                       clamp_crosshair(page);
                       return page;
                     }()) + ");",
                     "click_through crosshair#1 true", "show crosshair#1"}));
  EXPECT_EQ(overlay.generation(), 2u) << "no new keep-on-top thread";
  overlay.hide(desktop);
}

TEST(CrosshairOverlay, AFailedStepReturnsItsTextAndKeepsWhatWasDone) {
  struct Case {
    std::string failing;
    bool second_show;  // fail while updating rather than creating
    std::string error;
    Strings log;
  };
  const Case cases[] = {
      {"position", true, "position failed on crosshair#1", {"size crosshair#1 64 64", "position crosshair#1 928 508"}},
      {"eval", true, "eval failed on crosshair#1", {"size crosshair#1 64 64", "position crosshair#1 928 508", "eval..."}},
      {"show", true, "", {"size...", "position...", "eval...", "click_through crosshair#1 true", "show crosshair#1"}},
      {"create", false, "the window couldn't be created", {"create crosshair"}},
      {"click_through", false, "click_through failed on crosshair#1", {"create crosshair", "click_through crosshair#1 true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    testing::FakeDesktop desktop;
    CrosshairOverlay overlay(1h);
    if (c.second_show) {
      ASSERT_TRUE(overlay.show(desktop, sample()));
    }
    desktop.fail_on(c.failing);
    desktop.clear_log();
    const auto generation = overlay.generation();
    auto shown = overlay.show(desktop, sample());
    EXPECT_EQ(shown ? std::string() : shown.error(), c.error);
    const Strings log = desktop.log();
    ASSERT_EQ(log.size(), c.log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      const std::string& want = c.log[i];
      if (want.ends_with("...")) {
        EXPECT_TRUE(log[i].starts_with(want.substr(0, want.size() - 3))) << log[i];
      } else {
        EXPECT_EQ(log[i], want);
      }
    }
    // Only a completed creation starts a thread; a failed one leaves the window, without one.
    EXPECT_EQ(overlay.generation(), generation + (c.second_show ? 0 : 1));
    if (c.failing == "click_through") {
      EXPECT_NE(desktop.window("crosshair"), nullptr);
    }
    overlay.hide(desktop);
  }
}

TEST(CrosshairOverlay, HideEndsEveryCrosshairWindowAndAShowWithoutOneCreatesAfresh) {
  testing::FakeDesktop desktop;
  desktop.add_window("main");
  desktop.add_window("crosshair-old");
  CrosshairOverlay overlay(1h);
  overlay.hide(desktop);
  EXPECT_EQ(overlay.generation(), 1u);
  EXPECT_EQ(desktop.log(), (Strings{"hide crosshair-old#2", "close crosshair-old#2", "released crosshair-old#2"}));
  EXPECT_NE(desktop.window("main"), nullptr);

  desktop.add_window("crosshair2");
  desktop.clear_log();
  ASSERT_TRUE(overlay.show(desktop, sample()));
  EXPECT_EQ(desktop.log(), (Strings{"hide crosshair2#3", "close crosshair2#3", "released crosshair2#3",
                                    "create crosshair", "click_through crosshair#4 true"}));
  EXPECT_EQ(overlay.generation(), 3u);
  overlay.hide(desktop);
}

// The keep-on-top thread pulses its window until the generation moves on: after a hide
// its window gets at most one more pulse and the thread lets go of it, while the next
// overlay's thread pulses the next window.
TEST(CrosshairOverlay, ShowHideShowEndsTheFirstKeepOnTopThreadAndStartsANewOne) {
  testing::FakeDesktop desktop;
  // Windows here outlive their close, so only the generation can end the thread.
  CrosshairOverlay overlay(5ms);
  ASSERT_TRUE(overlay.show(desktop, sample()));
  ASSERT_TRUE(desktop.wait_for("on_top crosshair#1 true"));
  overlay.hide(desktop);
  ASSERT_TRUE(overlay.show(desktop, sample()));
  EXPECT_EQ(overlay.generation(), 5u);
  ASSERT_TRUE(desktop.wait_for("released crosshair#1"));
  ASSERT_TRUE(desktop.wait_for("on_top crosshair#2 true"));

  const Strings log = desktop.log();
  const auto hidden = std::find(log.begin(), log.end(), "close crosshair#1");
  const auto released = std::find(log.begin(), log.end(), "released crosshair#1");
  ASSERT_LT(hidden, released);
  const auto late_pulses = std::count(hidden, released, std::string("on_top crosshair#1 false"));
  EXPECT_LE(late_pulses, 1) << "a stale thread pulses at most once more";
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("create crosshair")), 2);
  overlay.hide(desktop);
  ASSERT_TRUE(desktop.wait_for("released crosshair#2"));
}

TEST(CrosshairOverlay, AKeepOnTopThreadEndsWhenItsWindowIsGone) {
  testing::FakeDesktop desktop;
  CrosshairOverlay overlay(5ms);
  ASSERT_TRUE(overlay.show(desktop, sample()));
  desktop.fail_on("on_top");
  // The window is dropped by the desktop, and the failing call ends the thread.
  auto window = desktop.window("crosshair");
  ASSERT_TRUE(window->close());
  window.reset();
  EXPECT_TRUE(desktop.wait_for("released crosshair#1"));
  EXPECT_EQ(overlay.generation(), 2u);
}

}  // namespace
}  // namespace tt::shell
