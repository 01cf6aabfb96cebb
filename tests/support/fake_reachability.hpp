#pragma once
// A network with scripted answers, for the probes' rules: names resolve to what the
// test lists, TCP ports answer or not, and ICMP handles open or fail and echo with the
// status and round-trip time the test sets. Every call is recorded.

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tt/platform/reachability.hpp"

namespace tt::testing {

class FakeReachability final : public platform::Reachability {
 public:
  // host -> addresses or a Windows error code
  std::map<std::string, platform::SysResult<std::vector<platform::Ipv4>>> names;
  // ports that accept a connection; every other port refuses
  std::vector<std::uint16_t> open_ports;
  // ICMP: how many handles open before opening fails with `icmp_open_error`
  int icmp_handles_left = 1000;
  platform::WinError icmp_open_error = platform::err::access_denied;
  std::optional<platform::EchoReply> echo = platform::EchoReply{};

  platform::SysResult<std::vector<platform::Ipv4>> resolve_ipv4(std::string_view host) override {
    note(fmt::format("resolve {}", host));
    auto it = names.find(std::string(host));
    if (it == names.end()) return platform::sys_fail(platform::err::wsa_host_not_found);
    return it->second;
  }

  platform::SysResult<std::unique_ptr<platform::OpenConnection>> tcp_connect(platform::Ipv4 address, std::uint16_t port,
                                                                            std::chrono::milliseconds) override {
    note(fmt::format("connect {}.{}.{}.{}:{}", address[0], address[1], address[2], address[3], port));
    if (std::find(open_ports.begin(), open_ports.end(), port) == open_ports.end()) {
      return platform::sys_fail(platform::err::wsa_refused);
    }
    return std::make_unique<platform::OpenConnection>();
  }

  platform::SysResult<std::unique_ptr<platform::IcmpHandle>> open_icmp() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("open icmp");
    if (icmp_handles_left-- <= 0) return platform::sys_fail(icmp_open_error);
    return std::make_unique<Handle>(*this);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  class Handle final : public platform::IcmpHandle {
   public:
    explicit Handle(FakeReachability& net) : net_(net) {}
    std::optional<platform::EchoReply> send_echo(platform::Ipv4 address, std::span<const std::uint8_t> payload,
                                                 std::size_t buffer, std::chrono::milliseconds timeout) override {
      net_.note(fmt::format("echo {}.{}.{}.{} {} {} {}", address[0], address[1], address[2], address[3],
                            std::string(payload.begin(), payload.end()), buffer, timeout.count()));
      return net_.echo;
    }

   private:
    FakeReachability& net_;
  };

  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tt::testing
