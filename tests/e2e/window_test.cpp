// End-to-end tests of the desktop window under a display (Xvfb): the boot page, its
// hand-over to the site, the bridge with its permission check, the page policy, and the
// crosshair overlay driven by the dashboard.

#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback_site.hpp"
#include "tt/json/document.hpp"
#include "window_harness.hpp"

namespace tt::e2e {
namespace {
using namespace std::chrono_literals;
using tt::json::Node;

// The arguments the dashboard gives tweak_status: two tweaks of the catalogue.
constexpr std::string_view kStatusArgs = R"({"ids":["telemetry","nagle"]})";

// The site's dashboard: calls through the bridge, then embeds a page of another origin
// and finally sends the window there. Every finding goes to /report.
constexpr std::string_view kDashboard = R"HTML(<!doctype html>
<html><head><title>Dashboard</title></head><body><h1>Dashboard</h1><script>
(async function () {
  const other = new URLSearchParams(location.search).get("other") || "@OTHER@";
  const send = (value) => fetch("/report", { method: "POST", body: JSON.stringify(value) });
  const outcome = async (command, args) => {
    try { return { ok: true, value: JSON.stringify(await window.nolvo.invoke(command, args)) }; }
    catch (e) { return { ok: false, value: typeof e === "string" ? e : "not a text: " + e }; }
  };
  await send({
    page: "dashboard",
    nativeInfo: await outcome("native_info"),
    tweakStatus: await outcome("tweak_status", @STATUS_ARGS@),
    tunnel: await outcome("route_tunnel_status"),
    unknown: await outcome("no_such_command")
  });
  window.addEventListener("message", (e) => {
    if (e.data === "frame-done") location.href = other + "/navigated";
  });
  const outside = document.createElement("iframe");
  outside.src = "@OUTSIDE@/embed";
  document.body.append(outside);
  const frame = document.createElement("iframe");
  frame.src = other + "/frame";
  document.body.append(frame);
})();
</script></body></html>)HTML";

// A page of the other origin inside the dashboard: it has no bridge of its own, cannot
// reach its parent's, and finds no message channel to forge a call on.
constexpr std::string_view kFrame = R"HTML(<!doctype html>
<html><body><script>
(function () {
  const site = "@SITE@";
  let parentApi = "reachable";
  try { void window.parent.nolvo.invoke; } catch (e) { parentApi = "blocked"; }
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nolvoIpc;
  if (channel) {
    channel.postMessage(JSON.stringify({ key: "0".repeat(64), id: 1, command: "native_info", args: "{}", url: location.href }));
  }
  fetch(site + "/report", { method: "POST", mode: "no-cors", body: JSON.stringify({
    page: "frame", ownApi: typeof window.nolvo, parentApi: parentApi, forged: !!channel
  }) }).then(() => setTimeout(() => window.parent.postMessage("frame-done", "*"), 300));
})();
</script></body></html>)HTML";

// The other origin as the window's top page: it has the bridge, but the permission list
// refuses it.
constexpr std::string_view kNavigated = R"HTML(<!doctype html>
<html><body><script>
(async function () {
  let result;
  try { result = { ok: true, value: JSON.stringify(await window.nolvo.invoke("native_info")) }; }
  catch (e) { result = { ok: false, value: e }; }
  fetch("@SITE@/report", { method: "POST", mode: "no-cors", body: JSON.stringify({ page: "navigated", result: result }) });
})();
</script></body></html>)HTML";

std::string fill(std::string_view text, std::string_view name, std::string_view value) {
  std::string out(text);
  for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
    out.replace(at, name.size(), value);
  }
  return out;
}

std::filesystem::path artifacts() {
  const char* dir = std::getenv("TT_E2E_ARTIFACTS");
  std::filesystem::path path = dir != nullptr ? dir : "e2e-artifacts";
  std::filesystem::create_directories(path);
  return path;
}

// Reads one site report, parsed.
Node site_report(LoopbackSite& site, std::string_view page) {
  auto text = site.next_report(20s);
  if (!text) {
    ADD_FAILURE() << "no report from the " << page << " page";
    return {};
  }
  auto node = tt::json::read_document(*text);
  if (!node) {
    ADD_FAILURE() << "report is not JSON: " << *text;
    return {};
  }
  EXPECT_EQ(text_of(*node, "page"), page) << *text;
  return std::move(*node);
}

Outcome outcome_of(const Node& report, std::string_view key) {
  const Node* member = report.find(key);
  if (member == nullptr) return {false, "<missing>"};
  return {flag_of(*member, "ok"), text_of(*member, "value")};
}

// The colour of one pixel of a PNG as "#rrggbb".
std::string pixel(const std::filesystem::path& png, int x, int y) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  std::string colour = "<unreadable>";
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(image) &&
      y < cairo_image_surface_get_height(image)) {
    cairo_surface_flush(image);
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    const auto argb = *reinterpret_cast<const std::uint32_t*>(row + 4 * x);
    colour = fmt::format("#{:06x}", argb & 0xffffff);
  }
  cairo_surface_destroy(image);
  return colour;
}

// The boot page's look in a snapshot: page background in the corner, the card's
// background just inside its left edge (the card is 420px wide and centred).
void expect_boot_page_look(const std::filesystem::path& png) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << png;
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  cairo_surface_destroy(image);
  EXPECT_EQ(pixel(png, 4, 4), "#0b1624");
  EXPECT_EQ(pixel(png, (width - 420) / 2 + 8, height / 2), "#10203a");
}

TEST(BootPage, HandsOverToTheDashboardWhoseCallsGoThroughTheBridge) {
  LoopbackSite site, other, outside;
  site.page("/apps", "text/html",
            fill(fill(fill(kDashboard, "@OTHER@", other.origin()), "@OUTSIDE@", outside.origin()), "@STATUS_ARGS@",
                 kStatusArgs));
  outside.page("/embed", "text/html", "<!doctype html><p>embedded</p>");
  other.page("/frame", "text/html", fill(kFrame, "@SITE@", site.origin()));
  other.page("/navigated", "text/html", fill(kNavigated, "@SITE@", site.origin()));

  WindowHarness harness({.site = site.origin(),
                         .granted = {site.origin()},
                         .navigable = {site.origin(), other.origin()}});
  const int code = harness.run([&](WindowHarness& h) {
    auto first = h.wait_for_boot_state([](const Node& s) { return !text_of(s, "version").empty(); }, 20s);
    ASSERT_TRUE(first) << "the boot page never showed";
    EXPECT_EQ(text_of(*first, "heading"), "Starting up");
    EXPECT_EQ(text_of(*first, "brand"), "Tarnvik Rereva Free");
    EXPECT_EQ(text_of(*first, "title"), "Tarnvik Rereva Free");
    EXPECT_EQ(text_of(*first, "version"), "Version 1.4.0");
    // The framework wrote its own nonce over the style element's placeholder.
    EXPECT_FALSE(text_of(*first, "styleNonce").empty());
    EXPECT_EQ(text_of(*first, "styleNonce").find("__NOLVO_STYLE_NONCE__"), std::string::npos);

    // The page gets what the program's dispatcher answers for the same call, whether
    // that resolves or rejects.
    const Node dashboard = site_report(site, "dashboard");
    const std::string apps = site.origin() + "/apps";
    const struct {
      std::string_view key, command, args;
    } bridged[] = {{"nativeInfo", "native_info", "{}"},
                   {"tweakStatus", "tweak_status", kStatusArgs}};
    for (const auto& call : bridged) {
      const auto direct = h.call_directly(std::string(call.command), std::string(call.args), apps, 20s);
      ASSERT_TRUE(direct) << call.command << " got no answer from the dispatcher";
      EXPECT_EQ(outcome_of(dashboard, call.key), *direct) << call.command;
    }
    EXPECT_TRUE(outcome_of(dashboard, "nativeInfo").ok);

    // Refused by the permission list: a command it does not grant. A name the program
    // does not know passes the list and is not found.
    EXPECT_EQ(outcome_of(dashboard, "tunnel"), (Outcome{false, "Command route_tunnel_status not allowed by ACL"}));
    EXPECT_EQ(outcome_of(dashboard, "unknown"), (Outcome{false, "Command no_such_command not found"}));

    const Node frame = site_report(site, "frame");
    EXPECT_EQ(text_of(frame, "ownApi"), "undefined");
    EXPECT_EQ(text_of(frame, "parentApi"), "blocked");
    EXPECT_FALSE(flag_of(frame, "forged")) << "the sub-frame reached the program's message channel";

    const Node navigated = site_report(site, "navigated");
    EXPECT_EQ(outcome_of(navigated, "result"), (Outcome{false, "Command native_info not allowed by ACL"}));
  });
  EXPECT_EQ(code, 0);

  // The boot page's check: one favicon request with a time value, never cached.
  const auto targets = site.targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_TRUE(std::regex_match(targets.front(), std::regex(R"(/favicon\.ico\?ping=\d{13})"))) << targets.front();

  // Nothing from the other origin reached a command; only the navigated page's own call
  // reached the permission check, which refused it.
  for (const auto& call : harness.invoked()) {
    EXPECT_FALSE(call.page_url.starts_with(other.origin())) << call.command << " from " << call.page_url;
  }
  std::multiset<std::string> other_checks;
  for (const auto& call : harness.checked()) {
    if (call.page_url.starts_with(other.origin())) other_checks.insert(call.command);
  }
  EXPECT_EQ(other_checks, std::multiset<std::string>{"native_info"});

  // A sub-frame of an origin the filter does not allow is refused before its request is
  // sent, and a page's own frame never opens the browser.
  EXPECT_EQ(outside.targets(), std::vector<std::string>{});
  EXPECT_TRUE(harness.refused_navigations().empty());
}

// The site's dashboard as a hostile script in it would act: it looks for the program's
// message channel and key, listens in on whatever the bridge posts, and hands what it
// found to a frame of an opaque (foreign) origin, which tries to run a command with it.
constexpr std::string_view kKeyHunter = R"HTML(<!doctype html>
<html><head><title>Dashboard</title></head><body><script>
(async function () {
  const send = (value) => fetch("/report", { method: "POST", body: JSON.stringify(value) });
  const captured = [];
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.nolvoIpc;
  if (channel) {
    const post = channel.postMessage.bind(channel);
    channel.postMessage = (text) => { captured.push(String(text)); post(text); };
  }
  let call;
  try { await window.nolvo.invoke("native_info"); call = "resolved"; } catch (e) { call = "rejected: " + e; }
  const keyLike = Object.getOwnPropertyNames(window).filter((name) => {
    try { return /[0-9a-f]{64}/.test(String(window[name])); } catch (e) { return false; }
  });
  await send({ page: "dashboard", channel: typeof channel, captured: captured.length, keyLike: keyLike.join(","),
               bridgeState: typeof window.__ttBridge, call: call });
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-scripts";
  frame.srcdoc = "<script>(" + foreignFrame.toString().replace("@SITE@", location.origin) + ")();<\/script>";
  frame.onload = () => frame.contentWindow.postMessage({ found: captured, top: location.href }, "*");
  document.body.append(frame);
})();

function foreignFrame() {
  window.addEventListener("message", (event) => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.nolvoIpc;
    let parentApi = "reachable";
    try { void window.parent.nolvo.invoke; } catch (e) { parentApi = "blocked"; }
    let sent = 0;
    for (const text of event.data.found) {
      const message = JSON.parse(text);
      if (channel) {
        channel.postMessage(JSON.stringify({ key: message.key, id: 99, command: "open_system_restore", args: "{}",
                                             url: event.data.top }));
        sent++;
      }
    }
    fetch("@SITE@/report", { method: "POST", mode: "no-cors", body: JSON.stringify({
      page: "frame", channel: typeof channel, parentApi: parentApi, sent: sent
    }) });
  });
}
</script></body></html>)HTML";

TEST(Bridge, PageScriptsFindNeitherKeyNorChannelAndAForeignFrameHandedWhatTheyFoundRunsNothing) {
  LoopbackSite site;
  site.page("/apps", "text/html", std::string(kKeyHunter));
  WindowHarness harness({.site = site.origin(), .granted = {site.origin()}, .navigable = {site.origin()}});
  const int code = harness.run([&](WindowHarness&) {
    const Node dashboard = site_report(site, "dashboard");
    EXPECT_EQ(text_of(dashboard, "call"), "resolved") << "the page API works for the page itself";
    EXPECT_EQ(text_of(dashboard, "channel"), "undefined");
    EXPECT_EQ(text_of(dashboard, "keyLike"), "");
    EXPECT_EQ(text_of(dashboard, "bridgeState"), "undefined");
    const Node* captured = dashboard.find("captured");
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(captured->unsigned_value, 0u) << "the page read the bridge's messages";

    const Node frame = site_report(site, "frame");
    EXPECT_EQ(text_of(frame, "channel"), "undefined");
    EXPECT_EQ(text_of(frame, "parentApi"), "blocked");
    std::this_thread::sleep_for(500ms);  // time for anything the frame posted to arrive
  });
  EXPECT_EQ(code, 0);
  for (const auto& call : harness.checked()) {
    EXPECT_NE(call.command, "open_system_restore") << "from " << call.page_url;
  }
}

// The site's dashboard sends the top frame elsewhere three ways, one after the other: by
// script to a foreign origin, to an address of its own that redirects to the foreign
// origin, and to the foreign server under the name localhost. Each is refused before a
// request leaves, so the page stays and says so.
constexpr std::string_view kLeaver = R"HTML(<!doctype html>
<html><head><title>Dashboard</title></head><body><script>
(async function () {
  const send = (value) => fetch("/report", { method: "POST", body: JSON.stringify(value) });
  await send({ page: "dashboard" });
  for (const to of ["@FOREIGN@/by-script", "/redirect-away", "@LOCALHOST@/by-name"]) {
    location.href = to;
    await new Promise((done) => setTimeout(done, 1500));
  }
  await send({ page: "stayed", url: location.href });
})();
</script></body></html>)HTML";

TEST(Navigation, TopFrameNavigationsToAForeignOriginSendNothingThere) {
  LoopbackSite site, foreign;
  const std::string foreign_port = foreign.origin().substr(foreign.origin().rfind(':') + 1);
  site.page("/apps", "text/html",
            fill(fill(kLeaver, "@FOREIGN@", foreign.origin()), "@LOCALHOST@",
                 fmt::format("http://localhost:{}", foreign_port)));
  site.redirect("/redirect-away", foreign.origin() + "/redirected");
  foreign.page("/by-script", "text/html", "<!doctype html><p>foreign</p>");
  foreign.page("/redirected", "text/html", "<!doctype html><p>foreign</p>");
  foreign.page("/by-name", "text/html", "<!doctype html><p>foreign</p>");
  WindowHarness harness({.site = site.origin(), .granted = {site.origin()}, .navigable = {site.origin()}});
  const int code = harness.run([&](WindowHarness&) {
    site_report(site, "dashboard");
    const Node stayed = site_report(site, "stayed");
    EXPECT_EQ(text_of(stayed, "url"), site.origin() + "/apps");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(foreign.targets(), std::vector<std::string>{});
  const auto asked = site.targets();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/redirect-away"), asked.end());
  // Nothing the page's script did opened the browser.
  EXPECT_EQ(harness.refused_navigations(), std::vector<std::string>{});
}

// Calls that cannot be sent or read as they are: each is answered, exactly once.
constexpr std::string_view kAwkwardCaller = R"HTML(<!doctype html>
<html><head><title>Dashboard</title></head><body><script>
(async function () {
  const send = (value) => fetch("/report", { method: "POST", body: JSON.stringify(value) });
  const answers = new Map();
  window.addEventListener("tt-bridge-settle", (event) => {
    const id = JSON.parse(event.detail).id;
    answers.set(id, (answers.get(id) || 0) + 1);
  });
  const outcome = (promise) => Promise.race([
    promise.then((v) => ({ ok: true, value: JSON.stringify(v) }),
                 (e) => ({ ok: false, value: typeof e === "string" ? e : "not a text: " + e })),
    new Promise((done) => setTimeout(() => done({ ok: false, value: "unanswered" }), 5000))
  ]);
  const deep = JSON.parse("[".repeat(70) + "]".repeat(70));
  const calls = {
    functionArgs: ["native_info", () => 1],
    symbolArgs: ["native_info", Symbol()],
    loneSurrogateCommand: ["\ud800", {}],
    loneSurrogateArgs: ["tweak_status", { ids: ["\ud800"] }],
    tooDeepArgs: ["tweak_status", { ids: deep }]
  };
  const results = { page: "dashboard" };
  for (const [name, [command, args]] of Object.entries(calls)) {
    results[name] = await outcome(window.nolvo.invoke(command, args));
  }
  await new Promise((done) => setTimeout(done, 500));  // time for a second answer to show
  results.answers = [...answers.values()].join(",");
  await send(results);
})();
</script></body></html>)HTML";

TEST(Bridge, EveryCallFromTheTopPageIsAnsweredExactlyOnce) {
  LoopbackSite site;
  site.page("/apps", "text/html", std::string(kAwkwardCaller));
  WindowHarness harness({.site = site.origin(), .granted = {site.origin()}, .navigable = {site.origin()}});
  const int code = harness.run([&](WindowHarness&) {
    const Node report = site_report(site, "dashboard");
    const Outcome not_json{false, "The arguments of native_info cannot be sent: they are not JSON values"};
    EXPECT_EQ(outcome_of(report, "functionArgs"), not_json);
    EXPECT_EQ(outcome_of(report, "symbolArgs"), not_json);
    const struct {
      std::string_view key, starts;
    } read_failures[] = {
        {"loneSurrogateCommand", "The call couldn't be read: invalid string: surrogate U+D800..U+DBFF"},
        {"loneSurrogateArgs", "invalid args `ids` for command `tweak_status`: invalid string: surrogate U+D800..U+DBFF"},
        {"tooDeepArgs", "invalid args `ids` for command `tweak_status`: recursion limit exceeded"},
    };
    for (const auto& failure : read_failures) {
      const Outcome got = outcome_of(report, failure.key);
      EXPECT_FALSE(got.ok) << failure.key;
      EXPECT_TRUE(got.value.starts_with(failure.starts)) << failure.key << ": " << got.value;
    }
    // The three calls that reached the program, each answered once.
    EXPECT_EQ(text_of(report, "answers"), "1,1,1");
  });
  EXPECT_EQ(code, 0);
}

TEST(BootPage, SiteThatNeverAnswersShowsTheFailureCardAfterTheTimeoutAndRetryStartsOver) {
  LoopbackSite silent(LoopbackSite::Mode::silent);
  WindowHarness harness({.site = silent.origin()});
  const auto shots = artifacts();
  const int code = harness.run([&](WindowHarness& h) {
    auto connecting = h.wait_for_boot_state([](const Node& s) { return flag_of(s, "loading"); }, 20s);
    ASSERT_TRUE(connecting) << "the boot page never showed";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of(*connecting, "heading"), "Starting up");
    EXPECT_FALSE(flag_of(*connecting, "failed"));
    ASSERT_TRUE(silent.wait_for_requests(1, 10s));
    std::this_thread::sleep_for(1s);  // let the page paint
    ASSERT_TRUE(h.snapshot((shots / "boot-page.png").string()));
    expect_boot_page_look(shots / "boot-page.png");

    auto failed = h.wait_for_boot_state([](const Node& s) { return flag_of(s, "failed"); }, 20s);
    ASSERT_TRUE(failed) << "no failure card";
    // The check gave up on its own timer, not earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 11s);
    EXPECT_EQ(text_of(*failed, "heading"), "Connection problem");
    EXPECT_FALSE(flag_of(*failed, "loading"));
    EXPECT_FALSE(text_of(*failed, "message").empty());
    EXPECT_EQ(text_of(*failed, "focus"), "retry");
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(h.snapshot((shots / "failure-card.png").string()));
    expect_boot_page_look(shots / "failure-card.png");

    h.main_window()->eval("document.getElementById('retry').click();");
    auto again = h.wait_for_boot_state([](const Node& s) { return flag_of(s, "loading"); }, 10s);
    ASSERT_TRUE(again) << "Retry did not start over";
    EXPECT_EQ(text_of(*again, "heading"), "Starting up");
    EXPECT_FALSE(flag_of(*again, "failed"));
    ASSERT_TRUE(silent.wait_for_requests(2, 10s));
  });
  EXPECT_EQ(code, 0);
  const auto targets = silent.targets();
  ASSERT_GE(targets.size(), 2u);
  EXPECT_NE(targets[0], targets[1]) << "each check asks with a fresh time value";
}

TEST(BootPage, UnreachableSiteShowsTheFailureCard) {
  const std::string site = fmt::format("http://127.0.0.1:{}", LoopbackSite::closed_port());
  WindowHarness harness({.site = site});
  const int code = harness.run([&](WindowHarness& h) {
    auto failed = h.wait_for_boot_state([](const Node& s) { return flag_of(s, "failed"); }, 20s);
    ASSERT_TRUE(failed) << "no failure card";
    EXPECT_EQ(text_of(*failed, "heading"), "Connection problem");
    EXPECT_EQ(text_of(*failed, "message"), "The Tarnvik Rereva site can't be reached right now.");
    EXPECT_FALSE(flag_of(*failed, "loading"));
  });
  EXPECT_EQ(code, 0);
}

TEST(PagePolicy, InlineScriptWhoseHashIsNotListedDoesNotRun) {
  const std::string unlisted = "window.__unlisted = true;";
  const std::string listed =
      "window.nolvo.invoke('e2e_report', { kind: 'csp', listedRan: true, unlistedRan: window.__unlisted === true });";
  const std::string page = fmt::format("<!doctype html><html><body><script>{}</script><script>{}</script></body></html>",
                                       unlisted, listed);
  const std::string policy = fmt::format("default-src 'self'; script-src 'self' {}", policy_hash(listed));
  WindowHarness harness({.site = "https://tarnvik.example", .page = "policy.html",
                         .extra_assets = {{"policy.html", {page, policy}}}});
  const int code = harness.run([&](WindowHarness& h) {
    bool saw_violation = false;
    std::optional<Node> result;
    while (!result || !saw_violation) {
      auto report = h.next_page_report(20s);
      ASSERT_TRUE(report) << "the page reported nothing";
      if (text_of(*report, "kind") == "violation") saw_violation = true;
      if (text_of(*report, "kind") == "csp") result = std::move(*report);
    }
    EXPECT_TRUE(flag_of(*result, "listedRan"));
    EXPECT_FALSE(flag_of(*result, "unlistedRan"));
  });
  EXPECT_EQ(code, 0);
}

// The dashboard of the overlay test: page script calls an overlay command when the test
// asks (through window.__overlay) and reports the outcome.
constexpr std::string_view kOverlayDashboard = R"HTML(<!doctype html>
<html><body><script>
const send = (value) => fetch("/report", { method: "POST", body: JSON.stringify(value) });
window.__overlay = async function (command, args) {
  let result;
  try { result = { ok: true, value: JSON.stringify(await window.nolvo.invoke(command, args)) }; }
  catch (e) { result = { ok: false, value: typeof e === "string" ? e : "not a text: " + e }; }
  await send({ page: "overlay", command: command, result: result });
};
document.addEventListener("mousedown", (e) => send({ page: "click", x: e.screenX, y: e.screenY }));
send({ page: "dashboard" });
</script></body></html>)HTML";

// The overlay's tests: the window shows the dashboard above, whose script makes the
// overlay calls.
class Overlay : public ::testing::Test {
 protected:
  Overlay() { site.page("/apps", "text/html", std::string(kOverlayDashboard)); }

  // Runs the window until `script`, started once the dashboard is up, returns.
  int run(const std::function<void(WindowHarness&)>& script) {
    return harness.run([&](WindowHarness& h) {
      site_report(site, "dashboard");
      script(h);
    });
  }
  // Makes one overlay call from the dashboard's script; it resolves with null.
  void invoke(WindowHarness& h, std::string_view command, const std::string& args) {
    ASSERT_TRUE(h.main_window()->eval(fmt::format("window.__overlay('{}', {});", command, args)));
    EXPECT_EQ(outcome_of(site_report(site, "overlay"), "result"), (Outcome{true, "null"})) << command;
  }

  LoopbackSite site;
  WindowHarness harness{{.site = site.origin(), .granted = {site.origin()}, .navigable = {site.origin()}}};
  const std::filesystem::path shots = artifacts();
};

// The box of the screen's pixels of one colour: {left, top, width, height}, all -1 when
// there are none.
std::array<int, 4> colour_box(const std::filesystem::path& png, std::uint32_t rgb) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  std::array<int, 4> box{-1, -1, -1, -1};
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return box;
  }
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    for (int x = 0; x < width; ++x) {
      if ((*reinterpret_cast<const std::uint32_t*>(row + 4 * x) & 0xffffff) != rgb) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  cairo_surface_destroy(image);
  if (right >= 0) box = {left, top, right - left + 1, bottom - top + 1};
  return box;
}

// Overlay settings in `colour`: a cross through the centre and a dot in two opposite
// corners, so the drawing spans the whole box.
std::string overlay_config(std::string_view colour, int box, int x, int y) {
  const int corner = box / 2 - 1;
  return fmt::format(
      R"({{"config":{{"rects":[[0,0,20,2,0],[0,0,2,20,0],[-{0},-{0},2,2,0],[{0},{0},2,2,0]],"color":"{1}",)"
      R"("outline":false,"rotation":0,"opacity":1,"x":{2},"y":{3},"boxSize":{4}}}}})",
      corner, colour, x, y, box);
}

TEST_F(Overlay, ShowCrosshairFromTheDashboardDrawsOverTheScreenLetsClicksThroughRedrawsInPlaceAndHides) {
  const int code = run([&](WindowHarness& h) {
    // Waits until the screen shows `rgb` over exactly `box`.
    const auto expect_drawn = [&](std::uint32_t rgb, std::array<int, 4> box, const std::string& name) {
      std::array<int, 4> seen{};
      for (int i = 0; i < 100 && seen != box; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(h.screenshot((shots / name).string()));
        seen = colour_box(shots / name, rgb);
      }
      EXPECT_EQ(seen, box) << name;
      EXPECT_EQ(pixel(shots / name, box[0] + box[2] / 2, box[1] + box[3] / 2), fmt::format("#{:06x}", rgb))
          << "the cross at the centre";
    };

    // The virtual screen is 1600 x 1000 at scale 1: its centre is (800, 500).
    invoke(h, "show_crosshair", overlay_config("#00ff00", 64, 100, -50));
    const auto overlay = h.window("crosshair");
    ASSERT_NE(overlay, nullptr);
    expect_drawn(0x00ff00, {800 + 100 - 32, 500 - 50 - 32, 64, 64}, "crosshair-shown.png");
    // Click-through: a click on the cross lands in the dashboard under it.
    ASSERT_TRUE(h.click_screen_at(900, 450));
    const Node click = site_report(site, "click");
    EXPECT_EQ(click.find("x") ? click.find("x")->unsigned_value : 0u, 900u);
    EXPECT_EQ(click.find("y") ? click.find("y")->unsigned_value : 0u, 450u);

    invoke(h, "show_crosshair", overlay_config("#ff0000", 32, 0, 0));
    EXPECT_EQ(h.window("crosshair"), overlay) << "the same window, redrawn in place";
    expect_drawn(0xff0000, {800 - 16, 500 - 16, 32, 32}, "crosshair-updated.png");
    EXPECT_EQ(colour_box(shots / "crosshair-updated.png", 0x00ff00), (std::array<int, 4>{-1, -1, -1, -1}));

    invoke(h, "hide_crosshair", "{}");
    EXPECT_EQ(h.window("crosshair"), nullptr);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(h.screenshot((shots / "crosshair-hidden.png").string()));
    EXPECT_EQ(colour_box(shots / "crosshair-hidden.png", 0xff0000), (std::array<int, 4>{-1, -1, -1, -1}));
  });
  EXPECT_EQ(code, 0);
}

// What the page drew at one pixel of a snapshot with alpha: "fill" (#00ff00),
// "outline" (black), "clear" (nothing drawn), or the pixel's ARGB.
std::string drawn_at(const std::filesystem::path& png, int x, int y) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  std::string what = "<unreadable>";
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && x >= 0 && y >= 0 &&
      x < cairo_image_surface_get_width(image) && y < cairo_image_surface_get_height(image)) {
    cairo_surface_flush(image);
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    const auto argb = *reinterpret_cast<const std::uint32_t*>(row + 4 * x);
    what = argb == 0xff00ff00 ? "fill" : argb == 0xff000000 ? "outline" : (argb >> 24) == 0 ? "clear"
                                                                         : fmt::format("{:08x}", argb);
  }
  cairo_surface_destroy(image);
  return what;
}

// A shape of negative width or height reaches the other way from its centre: it covers
// the box of its absolute size, round or square, with its outline around that box, and
// the shapes after it still draw.
TEST_F(Overlay, ShapesOfNegativeSizeCoverTheirBoxAndTheShapesAfterThemDraw) {
  const int code = run([&](WindowHarness& h) {
    // From the overlay's centre: an ellipse in the box x -50..-10, y -32..-8; a
    // rectangle in x 20..40, y -35..-5; then a square in x -8..8, y 22..38.
    const std::string config =
        R"({"config":{"rects":[[-30,-20,-40,-24,1],[30,-20,-20,-30,0],[0,30,16,16,0]],"color":"#00ff00",)"
        R"("outline":true,"rotation":0,"opacity":1,"x":0,"y":0,"boxSize":128}})";
    invoke(h, "show_crosshair", config);

    // Pixels by their offset from the centre; the outline is 1.5 pixels wide.
    struct Point {
      std::string_view what;
      int dx, dy;
      std::string_view drawn;
    };
    const Point points[] = {
        {"ellipse's centre", -30, -20, "fill"},       {"ellipse's left end", -48, -20, "fill"},
        {"ellipse's right end", -13, -20, "fill"},    {"ellipse's top", -30, -30, "fill"},
        {"ellipse's bottom", -30, -11, "fill"},       {"outline left of the ellipse", -51, -20, "outline"},
        {"outline right of it", -10, -20, "outline"}, {"outline above it", -30, -33, "outline"},
        {"off the outline", -54, -20, "clear"},       {"box corner, off the ellipse", -49, -31, "clear"},
        {"rectangle's corner", 21, -34, "fill"},      {"rectangle's far corner", 39, -6, "fill"},
        {"outline left of it", 19, -20, "outline"},   {"outline right of it", 40, -20, "outline"},
        {"off its outline", 16, -20, "clear"},        {"square after them", 0, 30, "fill"},
        {"square's corner", -7, 23, "fill"},          {"outline below it", 0, 38, "outline"},
        {"off its outline", 0, 42, "clear"},
    };
    const auto png = shots / "crosshair-negative.png";
    std::vector<std::string> wrong;
    for (int i = 0; i < 50; ++i) {  // until it is drawn
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(h.snapshot(png.string(), "crosshair"));
      wrong.clear();
      for (const auto& p : points) {
        const std::string drawn = drawn_at(png, 64 + p.dx, 64 + p.dy);
        if (drawn != p.drawn) wrong.push_back(fmt::format("{} ({}, {}): {}", p.what, p.dx, p.dy, drawn));
      }
      if (wrong.empty()) break;
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tt::e2e
