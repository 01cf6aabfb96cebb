#include "sockets_linux.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "fd.hpp"

namespace tt::platform::linux_backend {

WinError winsock_code(int e) {
  switch (e) {
    case EINTR: return err::wsa_interrupted;
    case EBADF: return err::wsa_bad_socket;
    case EMFILE:
    case ENFILE: return err::wsa_too_many_sockets;
    case EAGAIN: return err::wsa_would_block;
    case ENOTSOCK: return err::wsa_not_socket;
    case EINVAL: return err::wsa_invalid;
    case EADDRINUSE: return err::wsa_address_in_use;
    case EADDRNOTAVAIL: return err::wsa_address_unavailable;
    case ENETDOWN: return err::wsa_network_down;
    case ECONNABORTED:
    case EPROTO: return err::wsa_connection_aborted;
    case ECONNRESET:
    case EPIPE: return err::wsa_connection_reset;
    case ENOBUFS: return err::wsa_no_buffers;
    case ENOMEM: return err::not_enough_memory;
    case ETIMEDOUT: return err::wsa_timed_out;
    case EACCES:
    case EPERM: return err::access_denied;
    default: return err::gen_failure;
  }
}

namespace {

std::unexpected<WinError> last_error() { return sys_fail(winsock_code(errno)); }

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int wait_ms(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Waits for `events` on `fd`; false with the code on a time-out or failure.
SysResult<void> wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, wait_ms(deadline));
    if (n > 0) return {};
    if (n == 0) return sys_fail(err::wsa_timed_out);
    if (errno != EINTR) return last_error();
  }
}


class PosixConnection final : public TcpConnection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}

  SysResult<std::size_t> read_some(std::span<char> into, Deadline deadline) override {
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), into.data(), into.size(), MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
      if (auto ready = wait_for(fd_.get(), POLLIN, deadline); !ready) return sys_fail(ready.error());
    }
  }

  SysResult<void> write_all(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
      if (auto ready = wait_for(fd_.get(), POLLOUT, deadline); !ready) return sys_fail(ready.error());
    }
    return {};
  }

  void interrupt() override { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  Fd fd_;
};

class PosixListener final : public TcpListener {
 public:
  PosixListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

  std::uint16_t port() const override { return port_; }

  SysResult<std::unique_ptr<TcpConnection>> accept(Deadline deadline) override {
    if (auto ready = wait_for(fd_.get(), POLLIN, deadline); !ready) {
      if (ready.error() == err::wsa_timed_out) return nullptr;
      return sys_fail(ready.error());
    }
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Another waiter may have taken it, or the client gave up before it was taken.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return nullptr;
      return last_error();
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<PosixConnection>(fd);
  }

 private:
  Fd fd_;
  std::uint16_t port_;
};

}  // namespace

SysResult<std::unique_ptr<TcpListener>> PosixNetwork::listen_loopback(std::uint16_t port, int backlog) {
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (raw < 0) return last_error();
  Fd fd(raw);
  // On Linux this only lets a restarted program bind past connections still in
  // TIME_WAIT; it never lets a second listener share the port (SO_REUSEPORT would).
  const int one = 1;
  ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return last_error();
  if (::listen(raw, backlog) != 0) return last_error();
  socklen_t len = sizeof addr;
  if (::getsockname(raw, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return last_error();
  return std::make_unique<PosixListener>(fd.release(), ntohs(addr.sin_port));
}

}  // namespace tt::platform::linux_backend
