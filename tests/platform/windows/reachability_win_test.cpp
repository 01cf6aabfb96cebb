// The latency probes over Winsock and the ICMP helper, on loopback only.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "reachability_win.hpp"
#include "system_errors_win.hpp"
#include "tt/tools/probes.hpp"

namespace tt::platform::windows {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound to a free loopback port, listening unless asked not to.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    EXPECT_EQ(::bind(s_, reinterpret_cast<sockaddr*>(&at), size), 0);
    EXPECT_EQ(::getsockname(s_, reinterpret_cast<sockaddr*>(&at), &size), 0);
    port_ = ::ntohs(at.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(s_, 16), 0);
    }
  }
  ~LoopbackPort() { ::closesocket(s_); }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

tools::ProbeResult probe(Reachability& net, tools::ProbeMethod method, std::optional<std::uint16_t> port,
                         std::string host = "127.0.0.1") {
  Win32SystemErrors errors;
  return tools::probe_target(net, errors, tools::Probe{"lo", std::move(host), method, port}, 2, 0ms, 1500ms);
}

TEST(Win32Reachability, TcpProbesSampleAListeningPortAndLoseAClosedOne) {
  Win32Reachability net;
  LoopbackPort listening(true);
  const auto open = probe(net, tools::ProbeMethod::tcp, listening.port());
  EXPECT_EQ(open.ip, "127.0.0.1");
  ASSERT_EQ(open.samples.size(), 2u);
  for (const auto& s : open.samples) EXPECT_TRUE(s && *s >= 0 && *s < 1500);

  LoopbackPort bound(false);
  const auto closed = probe(net, tools::ProbeMethod::tcp, bound.port());
  EXPECT_EQ(closed.samples, (std::vector<std::optional<double>>(2, std::nullopt)));
  EXPECT_EQ(closed.error, std::nullopt);
}

TEST(Win32Reachability, TheResolverNamesHostsWithoutIpv4) {
  Win32Reachability net;
  const auto v6 = probe(net, tools::ProbeMethod::tcp, 9, "::1");
  EXPECT_EQ(v6.error, "::1 has no IPv4 address");
  const auto unknown = probe(net, tools::ProbeMethod::tcp, 9, "no-such-host.invalid");
  ASSERT_TRUE(unknown.error);
  EXPECT_TRUE(unknown.error->starts_with("Couldn't resolve no-such-host.invalid: ")) << *unknown.error;
}

TEST(Win32Reachability, IcmpEchoesLoopback) {
  Win32Reachability net;
  const auto echoed = probe(net, tools::ProbeMethod::icmp, std::nullopt);
  if (echoed.error || !echoed.samples.at(0)) {
    GTEST_SKIP() << "this Windows (Wine) cannot send ICMP echo here: " << echoed.error.value_or("no reply");
  }
  for (const auto& s : echoed.samples) EXPECT_TRUE(s && *s >= 0 && *s < 1500);
}

}  // namespace
}  // namespace tt::platform::windows
