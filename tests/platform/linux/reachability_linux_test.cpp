// The latency probes over the real network of this machine, on loopback only: a
// listening port, a closed one, a listener too busy to answer, and the system resolver.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "reachability_linux.hpp"
#include "tt/tools/probes.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound to a free loopback port; listening with `backlog` unless none.
class LoopbackPort {
 public:
  explicit LoopbackPort(std::optional<int> backlog) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), size), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size), 0);
    port_ = ntohs(at.sin_port);
    if (backlog) {
      EXPECT_EQ(::listen(fd_, *backlog), 0);
    }
  }
  ~LoopbackPort() {
    for (int fd : clients_) ::close(fd);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

  // Connects clients that nobody accepts until the listener's queue is full, so that
  // further connection requests go unanswered.
  void fill_queue() {
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port_);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      clients_.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
};

class LoopbackProbes : public ::testing::Test {
 protected:
  ProbeResult tcp(std::uint16_t port, std::uint32_t count, std::chrono::milliseconds timeout = 1500ms) {
    return probe_target(net, errors, Probe{"lo", "127.0.0.1", ProbeMethod::tcp, port}, count, 0ms, timeout);
  }
  platform::linux_backend::PosixReachability net;
  platform::WindowsErrorTexts errors;
};

TEST_F(LoopbackProbes, AListeningPortGivesASampleForEveryAttempt) {
  LoopbackPort listening(16);
  const ProbeResult r = tcp(listening.port(), 5);
  EXPECT_EQ(r.ip, "127.0.0.1");
  EXPECT_EQ(r.error, std::nullopt);
  ASSERT_EQ(r.samples.size(), 5u);
  for (const auto& s : r.samples) EXPECT_TRUE(s && *s > 0 && *s < 100) << (s ? *s : -1);
}

TEST_F(LoopbackProbes, AClosedPortLosesEveryAttemptAtOnce) {
  LoopbackPort bound(std::nullopt);  // bound, never listening: connections are refused
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult r = tcp(bound.port(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(r.samples, (std::vector<std::optional<double>>(3, std::nullopt)));
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.ip, "127.0.0.1");
}

TEST_F(LoopbackProbes, AListenerThatNeverAnswersTimesOutEveryAttempt) {
  LoopbackPort busy(0);
  busy.fill_queue();
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult r = tcp(busy.port(), 2, 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(r.samples, (std::vector<std::optional<double>>(2, std::nullopt)));
}

TEST_F(LoopbackProbes, TheSystemResolverNamesItsFailures) {
  const auto probe = [&](std::string host) {
    return probe_target(net, errors, Probe{"x", std::move(host), ProbeMethod::tcp, 9}, 1, 0ms, 200ms);
  };
  const ProbeResult unknown = probe("no-such-host.invalid");
  ASSERT_TRUE(unknown.error);
  EXPECT_TRUE(unknown.error->starts_with("Couldn't resolve no-such-host.invalid: ")) << *unknown.error;
  EXPECT_TRUE(unknown.error->ends_with(")")) << *unknown.error;
  EXPECT_NE(unknown.error->find(" (os error 1100"), std::string::npos) << *unknown.error;
  EXPECT_TRUE(unknown.samples.empty());

  const ProbeResult v6 = probe("::1");
  EXPECT_EQ(v6.error, "::1 has no IPv4 address");
  EXPECT_EQ(v6.ip, std::nullopt);

  const ProbeResult local = probe("localhost");
  EXPECT_EQ(local.ip, "127.0.0.1") << local.error.value_or("");
}

TEST_F(LoopbackProbes, IcmpEchoesLoopbackOrSaysWhyItCannot) {
  const ProbeResult r =
      probe_target(net, errors, Probe{"lo", "127.0.0.1", ProbeMethod::icmp, std::nullopt}, 3, 0ms, 1500ms);
  if (r.error) {
    EXPECT_EQ(r.error, "ICMP unavailable: Access is denied. (0x80070005)");
    GTEST_SKIP() << "this system allows neither ICMP datagram nor raw sockets here";
  }
  ASSERT_EQ(r.samples.size(), 3u);
  for (const auto& s : r.samples) EXPECT_TRUE(s && *s > 0 && *s < 100);
}

}  // namespace
}  // namespace tt::tools
