// The latency probes' rules over a scripted network: reading targets, resolving them,
// the samples each method gives, the attempt count and the JSON of the results.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "support/fake_reachability.hpp"
#include "tt/tools/probes.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
constexpr auto kNoGap = 0ms;

std::string read_outcome(std::string_view text) {
  auto probe = json::from_text<Probe>(text);
  if (!probe) return probe.error();
  return fmt::format("{}|{}|{}|{}", probe->id, probe->host, probe->method == ProbeMethod::tcp ? "tcp" : "icmp",
                     probe->port ? std::to_string(*probe->port) : "-");
}

TEST(ProbeReading, AcceptsTheObjectArrayAndOneKeyFormsAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"a","host":"h","method":"tcp","port":80})", "a|h|tcp|80"},
      {R"({"id":"a","host":"h","method":"icmp","extra":[1,2]})", "a|h|icmp|-"},
      {R"({"id":"a","host":"h","method":"tcp","port":null})", "a|h|tcp|-"},
      {R"({"id":"a","host":"h","method":{"tcp":null}})", "a|h|tcp|-"},
      {R"(["a","h","icmp"])", "a|h|icmp|-"},
      {R"(["a","h","tcp",8080])", "a|h|tcp|8080"},
      {R"({"id":"a","host":"h","method":"TCP"})", "unknown variant `TCP`, expected `icmp` or `tcp`..."},
      {R"({"id":"a","host":"h","method":"udp"})", "unknown variant `udp`, expected `icmp` or `tcp`..."},
      {R"({"id":"a","host":"h","method":{"tcp":1}})", "invalid type: integer `1`, expected unit variant..."},
      {R"({"id":"a","host":"h","method":{"tcp":null,"icmp":null}})", "invalid value: map, expected map with a single key..."},
      {R"({"id":"a","host":"h","method":7})", "invalid type: integer `7`, expected enum ProbeMethod..."},
      {R"({"id":"a","host":"h","method":"tcp","port":65536})", "invalid value: integer `65536`, expected u16..."},
      {R"({"id":"a","method":"tcp"})", "missing field `host`..."},
      {R"(["a","h"])", "invalid length 2, expected struct Probe with 4 elements..."},
      {R"("a")", "invalid type: string \"a\", expected struct Probe..."},
  };
  for (const auto& [text, want] : cases) {
    const std::string got = read_outcome(text);
    if (want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3))) << text << "\n" << got;
    } else {
      EXPECT_EQ(got, want) << text;
    }
  }
}

TEST(ProbeAddresses, OnlyFourPlainDecimalOctetsAreAnAddress) {
  const std::pair<std::string, std::optional<platform::Ipv4>> cases[] = {
      {"127.0.0.1", platform::Ipv4{127, 0, 0, 1}},   {"255.255.255.255", platform::Ipv4{255, 255, 255, 255}},
      {"0.0.0.0", platform::Ipv4{0, 0, 0, 0}},       {"256.0.0.1", std::nullopt},
      {"127.0.0.01", std::nullopt},                  {"127.1", std::nullopt},
      {"127.0.0.1.", std::nullopt},                  {" 127.0.0.1", std::nullopt},
      {"1.2.3.4x", std::nullopt},                    {"1..3.4", std::nullopt},
      {"1234.0.0.1", std::nullopt},                  {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_ipv4(text), want) << text;
}

class ProbeRules : public ::testing::Test {
 protected:
  ProbeResult probe(std::string host, ProbeMethod method, std::uint32_t count = 1,
                    std::optional<std::uint16_t> port = std::nullopt) {
    return probe_target(net, errors, Probe{"p", std::move(host), method, port}, count, kNoGap, 1500ms);
  }
  testing::FakeReachability net;
  platform::WindowsErrorTexts errors;
};

TEST_F(ProbeRules, AnAddressIsUsedAsGivenAndANameByItsFirstIpv4Address) {
  net.names["game.example"] = std::vector<platform::Ipv4>{{10, 0, 0, 7}, {10, 0, 0, 8}};
  net.open_ports = {443, 3074};
  auto literal = probe("192.168.1.20", ProbeMethod::tcp, 1, 3074);
  EXPECT_EQ(literal.ip, "192.168.1.20");
  auto named = probe("game.example", ProbeMethod::tcp);
  EXPECT_EQ(named.ip, "10.0.0.7");
  EXPECT_EQ(net.calls(), (Strings{"connect 192.168.1.20:3074", "resolve game.example", "connect 10.0.0.7:443"}));
  EXPECT_TRUE(literal.samples.at(0).has_value() && named.samples.at(0).has_value());
  EXPECT_EQ(named.error, std::nullopt);
}

TEST_F(ProbeRules, AHostThatDoesNotResolveToIpv4FailsTheProbeWithItsText) {
  net.names["v6only.example"] = std::vector<platform::Ipv4>{};
  net.names["flaky.example"] = platform::sys_fail(platform::err::wsa_try_again);
  const std::pair<std::string, std::string> cases[] = {
      {"nowhere.invalid", "Couldn't resolve nowhere.invalid: No such host is known. (os error 11001)"},
      {"flaky.example",
       "Couldn't resolve flaky.example: This is usually a temporary error during hostname resolution and means that "
       "the local server did not receive a response from an authoritative server. (os error 11002)"},
      {"v6only.example", "v6only.example has no IPv4 address"},
  };
  for (const auto& [host, text] : cases) {
    for (ProbeMethod method : {ProbeMethod::tcp, ProbeMethod::icmp}) {
      SCOPED_TRACE(fmt::format("{} over {}", host, method == ProbeMethod::tcp ? "TCP" : "ICMP"));
      const ProbeResult r = probe(host, method, 3);
      EXPECT_EQ(r.error, text);
      EXPECT_EQ(r.ip, std::nullopt);
      EXPECT_TRUE(r.samples.empty());
    }
  }
  for (const auto& call : net.calls()) EXPECT_TRUE(call.starts_with("resolve ")) << call;
}

TEST_F(ProbeRules, TcpSamplesTheConnectTimeAndLosesRefusedAttemptsOnPort443ByDefault) {
  net.open_ports = {443};
  const ProbeResult open = probe("10.1.1.1", ProbeMethod::tcp, 3);
  ASSERT_EQ(open.samples.size(), 3u);
  for (const auto& s : open.samples) EXPECT_TRUE(s && *s >= 0 && *s < 1500);
  const ProbeResult closed = probe("10.1.1.1", ProbeMethod::tcp, 2, 80);
  EXPECT_EQ(closed.samples, (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(closed.error, std::nullopt);
  EXPECT_EQ(closed.ip, "10.1.1.1");
}

TEST_F(ProbeRules, IcmpTakesTheLargerOfItsOwnTimeAndTheReplysAndLosesFailedReplies) {
  net.echo = platform::EchoReply{platform::icmp_status::success, 250};
  const ProbeResult slow = probe("10.1.1.1", ProbeMethod::icmp, 2);
  EXPECT_EQ(slow.samples, (std::vector<std::optional<double>>{250.0, 250.0}));
  EXPECT_EQ(net.calls().at(1), "echo 10.1.1.1 TarnvikTweaksLatencyProbe....... 80 1500");

  net.echo = platform::EchoReply{platform::icmp_status::success, 0};
  const ProbeResult fast = probe("10.1.1.1", ProbeMethod::icmp);
  ASSERT_TRUE(fast.samples.at(0).has_value());
  EXPECT_GT(*fast.samples.at(0), 0.0) << "the elapsed time, with fractions";

  net.echo = platform::EchoReply{platform::icmp_status::dest_host_unreachable, 1};
  EXPECT_EQ(probe("10.1.1.1", ProbeMethod::icmp).samples, std::vector<std::optional<double>>{std::nullopt});
  net.echo = std::nullopt;
  EXPECT_EQ(probe("10.1.1.1", ProbeMethod::icmp).samples, std::vector<std::optional<double>>{std::nullopt});
}

TEST_F(ProbeRules, AnIcmpHandleThatWillNotOpenEndsTheProbeAndDropsItsSamples) {
  net.icmp_handles_left = 2;
  const ProbeResult r = probe("10.1.1.1", ProbeMethod::icmp, 5);
  EXPECT_EQ(r.error, "ICMP unavailable: Access is denied. (0x80070005)");
  EXPECT_EQ(r.ip, std::nullopt);
  EXPECT_TRUE(r.samples.empty());
  const Strings calls = net.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("open icmp")), 3);
}

TEST_F(ProbeRules, TheAttemptCountIsClampedToOneToSixty) {
  const std::pair<std::uint32_t, std::uint32_t> table[] = {{0, 1}, {1, 1}, {60, 60}, {61, 60}, {1000, 60},
                                                           {4294967295u, 60}};
  for (const auto& [asked, clamped] : table) EXPECT_EQ(clamp_attempts(asked), clamped) << asked;
  net.open_ports = {443};
  EXPECT_EQ(probe("10.1.1.1", ProbeMethod::tcp, 0).samples.size(), 1u);
  EXPECT_EQ(probe("10.1.1.1", ProbeMethod::tcp, 100).samples.size(), 60u);
}

TEST_F(ProbeRules, RunProbesAnswersTheFirstSixteenInInputOrder) {
  std::vector<Probe> probes;
  for (int i = 0; i < 17; ++i) {
    probes.push_back({fmt::format("t{}", i), fmt::format("10.0.0.{}", i), ProbeMethod::tcp, std::nullopt});
  }
  const auto results = run_probes(net, errors, probes, 1);
  ASSERT_EQ(results.size(), 16u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].id, fmt::format("t{}", i));
    EXPECT_EQ(results[i].ip, fmt::format("10.0.0.{}", i));
    EXPECT_EQ(results[i].samples.size(), 1u);
  }
}

TEST(ProbeJson, WritesEveryKeyInOrderWithNullsForLostAndNonFiniteSamples) {
  const std::vector<ProbeResult> results = {
      {"lan", "192.168.1.1", ProbeMethod::icmp, {1.25, std::nullopt, 3.0}, std::nullopt},
      {"odd", "10.0.0.1", ProbeMethod::tcp,
       {std::numeric_limits<double>::infinity(), std::nan(""), 0.5}, std::nullopt},
      {"gone", std::nullopt, ProbeMethod::tcp, {}, "gone.invalid has no IPv4 address"},
  };
  EXPECT_EQ(write_probe_results_json(results),
            R"([{"id":"lan","ip":"192.168.1.1","method":"icmp","samples":[1.25,null,3.0],"error":null},)"
            R"({"id":"odd","ip":"10.0.0.1","method":"tcp","samples":[null,null,0.5],"error":null},)"
            R"({"id":"gone","ip":null,"method":"tcp","samples":[],"error":"gone.invalid has no IPv4 address"}])");
  EXPECT_EQ(write_probe_results_json({}), "[]");
}

}  // namespace
}  // namespace tt::tools
