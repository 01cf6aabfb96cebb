#include "reachability_win.hpp"

// Winsock's header comes before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstring>
#include <vector>

#include "wide.hpp"

namespace tt::platform::windows {
namespace {

// Winsock is started once for the process and never cleaned up: sockets may be in use
// by probe threads until the process ends.
WinError start_winsock() {
  static const WinError started = [] {
    WSADATA data{};
    return static_cast<WinError>(::WSAStartup(MAKEWORD(2, 2), &data));
  }();
  return started;
}

WinError last_socket_error() { return static_cast<WinError>(::WSAGetLastError()); }

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(Socket&& other) noexcept : s_(other.s_) { other.s_ = INVALID_SOCKET; }
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

class Win32Connection final : public OpenConnection {
 public:
  explicit Win32Connection(Socket s) : s_(std::move(s)) {}

 private:
  Socket s_;
};

bool set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

class Win32Icmp final : public IcmpHandle {
 public:
  explicit Win32Icmp(HANDLE handle) : handle_(handle) {}
  ~Win32Icmp() override { ::IcmpCloseHandle(handle_); }

  std::optional<EchoReply> send_echo(Ipv4 address, std::span<const std::uint8_t> payload,
                                     std::size_t reply_buffer_size, std::chrono::milliseconds timeout) override {
    IPAddr destination = 0;
    std::memcpy(&destination, address.data(), 4);
    std::vector<std::uint8_t> request(payload.begin(), payload.end());
    // The reply structure needs pointer alignment.
    std::vector<std::uint64_t> reply((reply_buffer_size + 7) / 8);
    const DWORD replies =
        ::IcmpSendEcho(handle_, destination, request.data(), static_cast<WORD>(request.size()), nullptr,
                       reply.data(), static_cast<DWORD>(reply_buffer_size), static_cast<DWORD>(timeout.count()));
    if (replies == 0) return std::nullopt;
    const auto* first = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
    return EchoReply{static_cast<std::uint32_t>(first->Status), static_cast<std::uint32_t>(first->RoundTripTime)};
  }

 private:
  HANDLE handle_;
};

}  // namespace

SysResult<std::vector<Ipv4>> Win32Reachability::resolve_ipv4(std::string_view host) {
  if (const WinError started = start_winsock(); started != 0) return sys_fail(started);
  const std::wstring name = wide(host);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  ADDRINFOW* found = nullptr;
  if (::GetAddrInfoW(name.c_str(), nullptr, &hints, &found) != 0) return sys_fail(last_socket_error());
  std::vector<Ipv4> out;
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    Ipv4 address{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
    out.push_back(address);
  }
  ::FreeAddrInfoW(found);
  return out;
}

SysResult<std::unique_ptr<OpenConnection>> Win32Reachability::tcp_connect(Ipv4 address, std::uint16_t port,
                                                                    std::chrono::milliseconds timeout) {
  if (const WinError started = start_winsock(); started != 0) return sys_fail(started);
  Socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s.get() == INVALID_SOCKET) return sys_fail(last_socket_error());
  if (!set_blocking(s.get(), false)) return sys_fail(last_socket_error());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(port);
  std::memcpy(&to.sin_addr, address.data(), 4);
  const int connected = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const WinError connect_error = connected == 0 ? 0 : last_socket_error();
  if (!set_blocking(s.get(), true)) return sys_fail(last_socket_error());
  if (connected == 0) return std::make_unique<Win32Connection>(std::move(s));
  if (connect_error != WSAEWOULDBLOCK) return sys_fail(connect_error);

  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.get(), &writable);
  FD_SET(s.get(), &failed);
  timeval limit{};
  limit.tv_sec = static_cast<long>(timeout.count() / 1000);
  limit.tv_usec = static_cast<long>(timeout.count() % 1000 * 1000);
  const int ready = ::select(0, nullptr, &writable, &failed, &limit);
  if (ready == SOCKET_ERROR) return sys_fail(last_socket_error());
  if (ready == 0) return sys_fail(WSAETIMEDOUT);
  int pending = 0;
  int size = sizeof pending;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) != 0) {
    return sys_fail(last_socket_error());
  }
  // Writable is a connection; the exception set alone is one only without a pending error.
  if (FD_ISSET(s.get(), &writable) || pending == 0) {
    if (pending != 0) return sys_fail(static_cast<WinError>(pending));
    return std::make_unique<Win32Connection>(std::move(s));
  }
  return sys_fail(static_cast<WinError>(pending));
}

SysResult<std::unique_ptr<IcmpHandle>> Win32Reachability::open_icmp() {
  HANDLE handle = ::IcmpCreateFile();
  if (handle == INVALID_HANDLE_VALUE) return sys_fail(static_cast<WinError>(::GetLastError()));
  return std::make_unique<Win32Icmp>(handle);
}

}  // namespace tt::platform::windows
