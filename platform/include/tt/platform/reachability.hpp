#pragma once
// Reaching other hosts over IPv4, as the latency probes do: the system resolver, a TCP connect that
// gives up after a time-out, and ICMP echo. Failures carry Windows (Winsock) error
// codes on every system.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tt/platform/sockets.hpp"
#include "tt/platform/win_error.hpp"

namespace tt::platform {

using Ipv4 = std::array<std::uint8_t, 4>;

namespace err {
inline constexpr WinError wsa_access_denied = 10013;     // WSAEACCES
inline constexpr WinError wsa_invalid_argument = 10022;  // WSAEINVAL
inline constexpr WinError wsa_refused = 10061;           // WSAECONNREFUSED
inline constexpr WinError wsa_host_unreachable = 10065;  // WSAEHOSTUNREACH
inline constexpr WinError wsa_net_unreachable = 10051;   // WSAENETUNREACH
inline constexpr WinError wsa_host_not_found = 11001;    // WSAHOST_NOT_FOUND
inline constexpr WinError wsa_try_again = 11002;         // WSATRY_AGAIN
inline constexpr WinError wsa_no_recovery = 11003;       // WSANO_RECOVERY
inline constexpr WinError wsa_no_data = 11004;           // WSANO_DATA
}  // namespace err

// The status of an ICMP echo reply, as IcmpSendEcho reports it.
namespace icmp_status {
inline constexpr std::uint32_t success = 0;                   // IP_SUCCESS
inline constexpr std::uint32_t dest_net_unreachable = 11002;  // IP_DEST_NET_UNREACHABLE
inline constexpr std::uint32_t dest_host_unreachable = 11003;
inline constexpr std::uint32_t dest_port_unreachable = 11005;
inline constexpr std::uint32_t ttl_expired_transit = 11013;
}  // namespace icmp_status

// One reply to an echo request: its status and the round-trip time the system measured,
// in whole milliseconds.
struct EchoReply {
  std::uint32_t status = icmp_status::success;
  std::uint32_t round_trip_ms = 0;
};

// An open ICMP handle (IcmpCreateFile); closed when destroyed.
class IcmpHandle {
 public:
  virtual ~IcmpHandle() = default;
  // Sends one echo request with `payload` and waits up to `timeout` for its reply,
  // received into a buffer of `reply_buffer_size` bytes. Nothing when no reply came.
  virtual std::optional<EchoReply> send_echo(Ipv4 address, std::span<const std::uint8_t> payload,
                                             std::size_t reply_buffer_size, std::chrono::milliseconds timeout) = 0;
};

// A connected TCP socket; closed when destroyed.
class OpenConnection {
 public:
  virtual ~OpenConnection() = default;
};

class Reachability {
 public:
  virtual ~Reachability() = default;
  // The IPv4 addresses the system resolver gives for `host` (any address family asked,
  // port 0), in its order; empty when it gave only addresses of other families.
  virtual SysResult<std::vector<Ipv4>> resolve_ipv4(std::string_view host) = 0;
  // An IPv4 stream socket connected to `address`:`port` within `timeout`, through a
  // non-blocking connect. Fails with the socket error (refused, timed out...).
  virtual SysResult<std::unique_ptr<OpenConnection>> tcp_connect(Ipv4 address, std::uint16_t port,
                                                                std::chrono::milliseconds timeout) = 0;
  virtual SysResult<std::unique_ptr<IcmpHandle>> open_icmp() = 0;
};

}  // namespace tt::platform
