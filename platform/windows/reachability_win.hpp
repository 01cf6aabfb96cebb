#pragma once
#include "tt/platform/reachability.hpp"

namespace tt::platform::windows {

// Winsock (started once, on first use) and the ICMP helper of iphlpapi.
class Win32Reachability final : public Reachability {
 public:
  SysResult<std::vector<Ipv4>> resolve_ipv4(std::string_view host) override;
  SysResult<std::unique_ptr<OpenConnection>> tcp_connect(Ipv4 address, std::uint16_t port,
                                                        std::chrono::milliseconds timeout) override;
  SysResult<std::unique_ptr<IcmpHandle>> open_icmp() override;
};

}  // namespace tt::platform::windows
