#include "reachability_linux.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "fd.hpp"

namespace tt::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one file descriptor.

sockaddr_in socket_address(Ipv4 address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  std::memcpy(&out.sin_addr.s_addr, address.data(), 4);
  return out;
}

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out.
// Interrupted waits resume with the time that is left.
SysResult<bool> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return sys_fail(winsock_error(errno));
  }
}

class PosixConnection final : public OpenConnection {
 public:
  explicit PosixConnection(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;
};

std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Every request of the process gets its own identifier and sequence number, so the raw
// sockets of parallel probes (each of which sees every ICMP packet) and a late reply to
// an earlier attempt are told apart.
std::atomic<std::uint32_t> g_next_request{static_cast<std::uint32_t>(::getpid()) << 16};

class PosixIcmp final : public IcmpHandle {
 public:
  PosixIcmp(Fd fd, bool raw) : fd_(std::move(fd)), raw_(raw) {}

  std::optional<EchoReply> send_echo(Ipv4 address, std::span<const std::uint8_t> payload, std::size_t,
                                     std::chrono::milliseconds timeout) override {
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    const std::uint32_t request = g_next_request.fetch_add(1);
    const auto id = static_cast<std::uint16_t>(request >> 16);
    const auto seq = static_cast<std::uint16_t>(request);

    std::vector<std::uint8_t> packet(8 + payload.size());
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<std::uint8_t>(id >> 8);
    packet[5] = static_cast<std::uint8_t>(id);
    packet[6] = static_cast<std::uint8_t>(seq >> 8);
    packet[7] = static_cast<std::uint8_t>(seq);
    std::copy(payload.begin(), payload.end(), packet.begin() + 8);
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);

    const sockaddr_in to = socket_address(address, 0);
    if (::sendto(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      return std::nullopt;
    }
    std::array<std::uint8_t, 1500> buffer{};
    for (;;) {
      auto ready = wait_for(fd_.get(), POLLIN, deadline);
      if (!ready || !*ready) return std::nullopt;
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const ssize_t got =
          ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::nullopt;
      }
      const auto status = match(std::span(buffer.data(), static_cast<std::size_t>(got)), from, address, id, seq, payload);
      if (!status) continue;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      return EchoReply{*status, static_cast<std::uint32_t>(elapsed.count())};
    }
  }

 private:
  // The status when `packet` answers this request (an echo reply, or an error that
  // quotes the request), else nothing. A raw socket's packets start with the IP header;
  // a datagram socket gives the ICMP message alone, already matched to its identifier.
  std::optional<std::uint32_t> match(std::span<const std::uint8_t> packet, const sockaddr_in& from, Ipv4 address,
                                     std::uint16_t id, std::uint16_t seq, std::span<const std::uint8_t> payload) const {
    if (raw_) {
      if (packet.empty()) return std::nullopt;
      const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
      if (packet.size() < header + 8) return std::nullopt;
      packet = packet.subspan(header);
    } else if (packet.size() < 8) {
      return std::nullopt;
    }
    const std::uint8_t type = packet[0];
    if (type == ICMP_ECHOREPLY) {
      if (std::memcmp(&from.sin_addr.s_addr, address.data(), 4) != 0) return std::nullopt;
      if ((raw_ && read16(&packet[4]) != id) || read16(&packet[6]) != seq) return std::nullopt;
      const auto body = packet.subspan(8);
      if (body.size() != payload.size() || std::memcmp(body.data(), payload.data(), payload.size()) != 0) {
        return std::nullopt;
      }
      return icmp_status::success;
    }
    if (!raw_ || (type != ICMP_DEST_UNREACH && type != ICMP_TIME_EXCEEDED)) return std::nullopt;
    // The quoted request: its IP header, then at least 8 bytes of the echo request.
    const auto quoted = packet.subspan(8);
    if (quoted.empty()) return std::nullopt;
    const std::size_t inner = static_cast<std::size_t>(quoted[0] & 0x0f) * 4;
    if (inner < 20 || quoted.size() < inner + 8 || std::memcmp(&quoted[16], address.data(), 4) != 0) return std::nullopt;
    const auto echo = quoted.subspan(inner);
    if (echo[0] != ICMP_ECHO || read16(&echo[4]) != id || read16(&echo[6]) != seq) return std::nullopt;
    if (type == ICMP_TIME_EXCEEDED) return icmp_status::ttl_expired_transit;
    switch (packet[1]) {
      case ICMP_NET_UNREACH: return icmp_status::dest_net_unreachable;
      case ICMP_PORT_UNREACH: return icmp_status::dest_port_unreachable;
      default: return icmp_status::dest_host_unreachable;
    }
  }

  Fd fd_;
  bool raw_;
};

}  // namespace

WinError winsock_error(int errno_value) {
  switch (errno_value) {
    case EACCES:
    case EPERM: return err::wsa_access_denied;
    case EINVAL: return err::wsa_invalid_argument;
    case EMFILE:
    case ENFILE: return err::wsa_too_many_sockets;
    case ENOBUFS:
    case ENOMEM: return err::wsa_no_buffers;
    case ETIMEDOUT: return err::wsa_timed_out;
    case ECONNREFUSED: return err::wsa_refused;
    case ECONNRESET: return 10054;    // WSAECONNRESET
    case EADDRNOTAVAIL: return 10049;  // WSAEADDRNOTAVAIL
    case EHOSTUNREACH: return err::wsa_host_unreachable;
    case ENETUNREACH: return err::wsa_net_unreachable;
    case ENETDOWN: return 10050;  // WSAENETDOWN
    default: return err::gen_failure;
  }
}

WinError resolver_error(int gai_error, int errno_value) {
  switch (gai_error) {
    case EAI_NONAME: return err::wsa_host_not_found;
    case EAI_AGAIN: return err::wsa_try_again;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return err::wsa_no_data;
    case EAI_MEMORY: return err::not_enough_memory;
    case EAI_SYSTEM: return winsock_error(errno_value);
    default: return err::wsa_no_recovery;
  }
}

SysResult<std::vector<Ipv4>> PosixReachability::resolve_ipv4(std::string_view host) {
  const std::string name(host);
  if (name.find('\0') != std::string::npos) return sys_fail(err::wsa_host_not_found);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, as Windows lists them
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (status != 0) return sys_fail(resolver_error(status, errno));
  std::vector<Ipv4> out;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    Ipv4 address{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr, 4);
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

SysResult<std::unique_ptr<OpenConnection>> PosixReachability::tcp_connect(Ipv4 address, std::uint16_t port,
                                                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return sys_fail(winsock_error(errno));
  if (!set_blocking(fd.get(), false)) return sys_fail(winsock_error(errno));
  const sockaddr_in to = socket_address(address, port);
  const int connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int connect_error = errno;
  if (!set_blocking(fd.get(), true)) return sys_fail(winsock_error(errno));
  if (connected == 0) return std::make_unique<PosixConnection>(std::move(fd));
  if (connect_error != EINPROGRESS) return sys_fail(winsock_error(connect_error));

  auto ready = wait_for(fd.get(), POLLOUT, deadline);
  if (!ready) return sys_fail(ready.error());
  if (!*ready) return sys_fail(err::wsa_timed_out);
  // A failed connect makes the socket writable too; only a clear socket error is a
  // connection.
  int pending = 0;
  socklen_t size = sizeof pending;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return sys_fail(winsock_error(errno));
  if (pending != 0) return sys_fail(winsock_error(pending));
  return std::make_unique<PosixConnection>(std::move(fd));
}

SysResult<std::unique_ptr<IcmpHandle>> PosixReachability::open_icmp() {
  Fd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (datagram) return std::make_unique<PosixIcmp>(std::move(datagram), false);
  Fd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (raw) return std::make_unique<PosixIcmp>(std::move(raw), true);
  switch (errno) {
    case EMFILE:
    case ENFILE: return sys_fail(4);  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM:
    case ENOBUFS: return sys_fail(err::not_enough_memory);
    default: return sys_fail(err::access_denied);
  }
}

}  // namespace tt::platform::linux_backend
