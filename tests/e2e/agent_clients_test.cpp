// The agent as real clients meet it: curl for the plain exchanges and connection
// reuse, and headless Chromium running pages that call the agent across origins, so the
// preflights and CORS headers are judged by a browser rather than by our own reading.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "agent/agent_harness.hpp"
#include "loopback_site.hpp"
#include "power_linux.hpp"
#include "registry_linux.hpp"
#include "tt/agent/feature_routes.hpp"

extern char** environ;

namespace tt::testing {
namespace {

// Runs a shell command and gives what it wrote to standard output and error.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out;
}

bool have(const char* program) { return run(fmt::format("command -v {}", program)).find('/') != std::string::npos; }

class AgentClientsTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> origins) {
    tp.boxes.answer(platform::box::yes);
    agent_ = std::make_unique<RunningAgent>(tp, agent::RouteTable{}, quick_limits(), std::move(origins));
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", agent_->port(), path); }

  TestPlatform tp;
  std::unique_ptr<RunningAgent> agent_;
};

TEST_F(AgentClientsTest, CurlGetsTheRefusalsAndReusesOneConnection) {
  if (!have("curl")) GTEST_SKIP() << "curl is not installed";
  start({"https://site.test"});
  const std::string origin = "-H 'Origin: https://site.test'";

  const std::string hello = run(fmt::format("curl -si {} {}", origin, url("/v1/hello")));
  EXPECT_NE(hello.find("HTTP/1.1 200 OK"), std::string::npos) << hello;
  EXPECT_NE(hello.find("Access-Control-Allow-Origin: https://site.test"), std::string::npos) << hello;
  EXPECT_NE(hello.find(R"({"version":"1.4.0","elevated":true,"paired":false})"), std::string::npos) << hello;

  const std::string rebound =
      run(fmt::format("curl -si {} -H 'Host: evil.test:{}' {}", origin, agent_->port(), url("/v1/hello")));
  EXPECT_NE(rebound.find("HTTP/1.1 403 Forbidden"), std::string::npos) << rebound;
  EXPECT_EQ(rebound.find("Access-Control"), std::string::npos) << rebound;

  const std::string no_origin = run(fmt::format("curl -si {}", url("/v1/hello")));
  EXPECT_NE(no_origin.find("HTTP/1.1 403 Forbidden"), std::string::npos) << no_origin;

  const std::string preflight = run(fmt::format("curl -si -X OPTIONS {} {}", origin, url("/v1/pair")));
  EXPECT_NE(preflight.find("HTTP/1.1 204 No Content"), std::string::npos) << preflight;
  EXPECT_NE(preflight.find("Access-Control-Allow-Headers: Content-Type, Authorization"), std::string::npos);

  // A large body with "Expect: 100-continue" goes through without curl's one-second
  // wait for the 100.
  const std::filesystem::path body = tp.dir.path() / "body.json";
  std::ofstream(body) << "\"" << std::string(60000, 'x') << "\"";
  const auto start = std::chrono::steady_clock::now();
  const std::string posted = run(fmt::format(
      "curl -si {} -H 'Content-Type: application/json' -H 'Expect: 100-continue' --data-binary @{} {}", origin,
      body.string(), url("/v1/anything")));
  EXPECT_NE(posted.find("HTTP/1.1 100 Continue"), std::string::npos) << posted;
  EXPECT_NE(posted.find(R"({"error":"unpaired"})"), std::string::npos) << posted;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  const std::string chunked = run(fmt::format(
      "curl -si {} -H 'Content-Type: application/json' -H 'Transfer-Encoding: chunked' --data-binary @{} {}",
      origin, body.string(), url("/v1/anything")));
  EXPECT_NE(chunked.find(R"({"error":"unpaired"})"), std::string::npos) << chunked;

  const std::string twice = run(fmt::format("curl -sv {} {} {}", origin, url("/v1/hello"), url("/v1/hello?again")));
  EXPECT_NE(twice.find("Re-using existing connection"), std::string::npos) << twice;
}

// A child process that is ended when the test is done with it.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The browser's own complaints (no system bus in a test machine) stay out of the log.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, argv[0], &quiet, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&quiet);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::unique_ptr<Child> headless_chromium(const std::filesystem::path& profile, const std::string& page) {
  return std::make_unique<Child>(std::vector<std::string>{
      "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile.string(),
      page});
}

// The page's script: call the agent, then post what happened to the page's own site.
constexpr std::string_view kPairingPage = R"(<!doctype html><script>
const agent = "{agent}";
(async () => {{
  const out = {{}};
  try {{
    out.hello = await (await fetch(agent + "/v1/hello")).json();
    const pair = await fetch(agent + "/v1/pair", {{method: "POST", headers: {{"Content-Type": "application/json"}}, body: "{{}}"}});
    out.pairStatus = pair.status;
    const token = (await pair.json()).token;
    const auth = {{"Authorization": "Bearer " + token}};
    out.paired = await (await fetch(agent + "/v1/hello", {{headers: auth}})).json();
    const unpair = await fetch(agent + "/v1/unpair", {{method: "POST", headers: {{...auth, "Content-Type": "application/json"}}, body: "{{}}"}});
    out.unpair = [unpair.status, await unpair.text()];
  }} catch (e) {{ out.error = String(e); }}
  await fetch("/report", {{method: "POST", body: JSON.stringify(out)}});
}})();
</script>)";

constexpr std::string_view kForeignPage = R"(<!doctype html><script>
(async () => {{
  let out;
  try {{ await fetch("{agent}/v1/hello"); out = "read"; }} catch (e) {{ out = "refused: " + e.name; }}
  await fetch("/report", {{method: "POST", body: out}});
}})();
</script>)";

TEST_F(AgentClientsTest, ChromiumPairsThroughRealPreflightsAndAForeignPageIsRefused) {
  if (!have("chromium")) GTEST_SKIP() << "chromium is not installed";
  e2e::LoopbackSite site;
  e2e::LoopbackSite foreign;
  start({site.origin()});
  const std::string agent_origin = fmt::format("http://127.0.0.1:{}", agent_->port());
  site.page("/pair.html", "text/html", fmt::format(kPairingPage, fmt::arg("agent", agent_origin)));
  foreign.page("/probe.html", "text/html", fmt::format(kForeignPage, fmt::arg("agent", agent_origin)));

  {
    auto browser = headless_chromium(tp.dir.path() / "profile-site", site.origin() + "/pair.html");
    ASSERT_TRUE(browser->started());
    const auto report = site.next_report(std::chrono::seconds(60));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, fmt::format(R"({{"hello":{{"version":"1.4.0","elevated":true,"paired":false}},"pairStatus":200,)"
                                   R"("paired":{{"version":"1.4.0","elevated":true,"paired":true}},"unpair":[200,"true"]}})"));
  }
  EXPECT_EQ(tp.boxes.shown().size(), 1u);
  {
    auto browser = headless_chromium(tp.dir.path() / "profile-foreign", foreign.origin() + "/probe.html");
    ASSERT_TRUE(browser->started());
    const auto report = foreign.next_report(std::chrono::seconds(60));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "refused: TypeError");
  }
}

// Apply, status and restore of two tweaks from an allowed page, on the simulated PC.
constexpr std::string_view kTweaksPage = R"(<!doctype html><script>
const agent = "{agent}";
(async () => {{
  const out = {{}};
  try {{
    const post = (path, body, auth) => fetch(agent + path, {{method: "POST",
        headers: {{...auth, "Content-Type": "application/json"}}, body: JSON.stringify(body)}});
    const token = (await (await post("/v1/pair", {{}}, {{}})).json()).token;
    const auth = {{"Authorization": "Bearer " + token}};
    const ids = ["telemetry", "transp"];
    const applied = await (await post("/v1/apply", {{ids, restorePoint: false}}, auth)).json();
    out.applied = applied.results.map(r => r.outcome);
    out.status = (await (await post("/v1/status", {{ids}}, auth)).json()).map(s => s.state);
    out.restored = (await (await post("/v1/restore", {{ids}}, auth)).json()).map(r => r.outcome);
    out.after = (await (await post("/v1/status", {{ids}}, auth)).json()).map(s => s.state);
    const bad = await post("/v1/status", {{ids: "all"}}, auth);
    out.bad = [bad.status, (await bad.json()).error.startsWith("Invalid request: ")];
  }} catch (e) {{ out.error = String(e); }}
  await fetch("/report", {{method: "POST", body: JSON.stringify(out)}});
}})();
</script>)";

TEST(AgentTweaksInChromium, AnAllowedPageAppliesChecksAndRestoresTweaksOnTheSimulatedPc) {
  if (!have("chromium")) GTEST_SKIP() << "chromium is not installed";
  platform::linux_backend::StandInRegistry registry{platform::linux_backend::registry_seed()};
  platform::linux_backend::StandInPower power{platform::linux_backend::power_seed()};
  TestPlatform tp{{&registry, &power, nullptr, nullptr}};
  for (int i = 0; i < 3; ++i) tp.boxes.answer(platform::box::yes);  // pairing, apply, restore
  e2e::LoopbackSite site;
  RunningAgent agent(tp,
                     agent::feature_routes(agent::native_features(tp.platform, shell::registry_machine_facts(tp.platform))),
                     quick_limits(), {site.origin()});
  site.page("/tweaks.html", "text/html",
            fmt::format(kTweaksPage, fmt::arg("agent", fmt::format("http://127.0.0.1:{}", agent.port()))));

  auto browser = headless_chromium(tp.dir.path() / "profile", site.origin() + "/tweaks.html");
  ASSERT_TRUE(browser->started());
  const auto report = site.next_report(std::chrono::seconds(60));
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, R"({"applied":["applied","applied"],"status":["applied","applied"],)"
                     R"("restored":["restored","restored"],"after":["notApplied","notApplied"],"bad":[400,true]})");
  EXPECT_EQ(tp.boxes.shown().size(), 3u);
}

}  // namespace
}  // namespace tt::testing
