#pragma once
// IPv4 stream sockets on the loopback interface, with a deadline on every wait, for the
// local agent. Failures are Winsock error codes on every backend.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

using Deadline = std::chrono::steady_clock::time_point;

// The Winsock codes the socket layer reports.
namespace err {
inline constexpr WinError wsa_interrupted = 10004;      // WSAEINTR
inline constexpr WinError wsa_bad_socket = 10009;       // WSAEBADF
inline constexpr WinError wsa_too_many_sockets = 10024; // WSAEMFILE
inline constexpr WinError wsa_would_block = 10035;      // WSAEWOULDBLOCK
inline constexpr WinError wsa_not_socket = 10038;       // WSAENOTSOCK
inline constexpr WinError wsa_invalid = 10022;          // WSAEINVAL
inline constexpr WinError wsa_address_in_use = 10048;   // WSAEADDRINUSE
inline constexpr WinError wsa_address_unavailable = 10049;  // WSAEADDRNOTAVAIL
inline constexpr WinError wsa_network_down = 10050;     // WSAENETDOWN
inline constexpr WinError wsa_connection_aborted = 10053;  // WSAECONNABORTED
inline constexpr WinError wsa_connection_reset = 10054;    // WSAECONNRESET
inline constexpr WinError wsa_no_buffers = 10055;          // WSAENOBUFS
inline constexpr WinError wsa_shut_down = 10058;           // WSAESHUTDOWN
inline constexpr WinError wsa_timed_out = 10060;           // WSAETIMEDOUT
}  // namespace err

// One accepted connection. Reads and writes may run on one thread while another calls
// interrupt().
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // Waits until bytes arrive or the deadline passes (wsa_timed_out); 0 bytes means the
  // peer closed its side.
  virtual SysResult<std::size_t> read_some(std::span<char> into, Deadline deadline) = 0;
  // Sends every byte before the deadline, or fails.
  virtual SysResult<void> write_all(std::string_view bytes, Deadline deadline) = 0;
  // Ends both directions at once: a wait in progress on another thread returns.
  virtual void interrupt() = 0;
};

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // The port it listens on (the one chosen by the system when 0 was asked for).
  virtual std::uint16_t port() const = 0;
  // The next connection; nullptr when none arrived before the deadline.
  virtual SysResult<std::unique_ptr<TcpConnection>> accept(Deadline deadline) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // Listens on 127.0.0.1 only (no other interface, no IPv6). No other program may bind
  // the same port while it listens. Port 0 lets the system choose a free port.
  virtual SysResult<std::unique_ptr<TcpListener>> listen_loopback(std::uint16_t port, int backlog) = 0;
};

// True for accept failures that concern one connection or a passing shortage of
// resources, after which the listener still works.
bool is_transient_accept_error(WinError code);
// Whether the shortage is of descriptors or buffers: worth a short pause before retrying.
bool is_resource_shortage(WinError code);

}  // namespace tt::platform
