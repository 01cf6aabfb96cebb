#pragma once
#include "tt/platform/reachability.hpp"

namespace tt::platform::linux_backend {

// Real networking. ICMP goes through an unprivileged ICMP datagram socket where the
// system allows one (net.ipv4.ping_group_range), else a raw ICMP socket (which needs
// root or CAP_NET_RAW); with neither, opening fails with "Access is denied".
class PosixReachability final : public Reachability {
 public:
  SysResult<std::vector<Ipv4>> resolve_ipv4(std::string_view host) override;
  SysResult<std::unique_ptr<OpenConnection>> tcp_connect(Ipv4 address, std::uint16_t port,
                                                        std::chrono::milliseconds timeout) override;
  SysResult<std::unique_ptr<IcmpHandle>> open_icmp() override;
};

// The Windows (Winsock) code for a socket errno and for a getaddrinfo failure.
WinError winsock_error(int errno_value);
WinError resolver_error(int gai_error, int errno_value);

}  // namespace tt::platform::linux_backend
