#pragma once
#include "tt/platform/sockets.hpp"

namespace tt::platform::windows {

// Winsock 2 with WSAPoll for the deadlines. The listener holds its port exclusively
// (SO_EXCLUSIVEADDRUSE), so no other program can bind it while the agent runs.
class Win32Network final : public Network {
 public:
  SysResult<std::unique_ptr<TcpListener>> listen_loopback(std::uint16_t port, int backlog) override;
};

}  // namespace tt::platform::windows
