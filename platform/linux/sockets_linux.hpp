#pragma once
#include "tt/platform/sockets.hpp"

namespace tt::platform::linux_backend {

// BSD sockets with poll() for the deadlines; errno values are reported as the Winsock
// codes Windows gives for the same failures.
class PosixNetwork final : public Network {
 public:
  SysResult<std::unique_ptr<TcpListener>> listen_loopback(std::uint16_t port, int backlog) override;
};

WinError winsock_code(int errno_value);

}  // namespace tt::platform::linux_backend
