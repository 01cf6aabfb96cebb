#include "sockets_win.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

namespace tt::platform::windows {
namespace {

std::unexpected<WinError> last_error() { return sys_fail(static_cast<WinError>(::WSAGetLastError())); }

// Winsock is started once for the whole process and never cleaned up: the agent's
// sockets live until the process ends.
SysResult<void> start_winsock() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return sys_fail(static_cast<WinError>(started));
  return {};
}

int wait_ms(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

SysResult<void> wait_for(SOCKET s, SHORT events, Deadline deadline) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  const int n = ::WSAPoll(&p, 1, wait_ms(deadline));
  if (n > 0) return {};
  if (n == 0) return sys_fail(err::wsa_timed_out);
  return last_error();
}

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  SOCKET get() const { return s_; }
  SOCKET release() { return std::exchange(s_, INVALID_SOCKET); }

 private:
  SOCKET s_;
};

SysResult<void> make_non_blocking(SOCKET s) {
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return last_error();
  return {};
}

class Win32Connection final : public TcpConnection {
 public:
  explicit Win32Connection(SOCKET s) : s_(s) {}

  SysResult<std::size_t> read_some(std::span<char> into, Deadline deadline) override {
    const int want = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
    for (;;) {
      const int n = ::recv(s_.get(), into.data(), want, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return last_error();
      if (auto ready = wait_for(s_.get(), POLLRDNORM, deadline); !ready) return sys_fail(ready.error());
    }
  }

  SysResult<void> write_all(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
      const int n = ::send(s_.get(), bytes.data(), want, 0);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return last_error();
      if (auto ready = wait_for(s_.get(), POLLWRNORM, deadline); !ready) return sys_fail(ready.error());
    }
    return {};
  }

  void interrupt() override { ::shutdown(s_.get(), SD_BOTH); }

 private:
  Socket s_;
};

class Win32Listener final : public TcpListener {
 public:
  Win32Listener(SOCKET s, std::uint16_t port) : s_(s), port_(port) {}

  std::uint16_t port() const override { return port_; }

  SysResult<std::unique_ptr<TcpConnection>> accept(Deadline deadline) override {
    if (auto ready = wait_for(s_.get(), POLLRDNORM, deadline); !ready) {
      if (ready.error() == err::wsa_timed_out) return nullptr;
      return sys_fail(ready.error());
    }
    SOCKET c = ::accept(s_.get(), nullptr, nullptr);
    if (c == INVALID_SOCKET) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK) return nullptr;
      return last_error();
    }
    Socket conn(c);
    if (auto nb = make_non_blocking(c); !nb) return sys_fail(nb.error());
    BOOL one = TRUE;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return std::make_unique<Win32Connection>(conn.release());
  }

 private:
  Socket s_;
  std::uint16_t port_;
};

}  // namespace

SysResult<std::unique_ptr<TcpListener>> Win32Network::listen_loopback(std::uint16_t port, int backlog) {
  if (auto started = start_winsock(); !started) return sys_fail(started.error());
  Socket s(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (s.get() == INVALID_SOCKET) return last_error();
  // Never SO_REUSEADDR: on Windows it would let another program bind the same port.
  BOOL exclusive = TRUE;
  if (::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0) {
    return last_error();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return last_error();
  if (::listen(s.get(), backlog) != 0) return last_error();
  if (auto nb = make_non_blocking(s.get()); !nb) return sys_fail(nb.error());
  int len = sizeof addr;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return last_error();
  return std::make_unique<Win32Listener>(s.release(), ::ntohs(addr.sin_port));
}

}  // namespace tt::platform::windows
