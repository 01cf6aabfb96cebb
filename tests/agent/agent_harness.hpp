#pragma once
// A running agent on a free loopback port, and a raw HTTP client that sends exactly the
// bytes a test gives it and reads back what the agent answers.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_platform.hpp"
#include "tt/agent/agent.hpp"
#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"

namespace tt::testing {

inline constexpr std::string_view kSite = "https://site.test";
inline constexpr std::string_view kSiteTwin = "https://www.site.test";

struct Reply {
  int status = 0;  // 0: the connection ended without a reply
  std::vector<agent::Header> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& h : headers) {
      if (text::iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
  }
  // The headers without the framing ones (Content-Length, Connection).
  std::vector<std::pair<std::string, std::string>> own_headers() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : headers) {
      if (!text::iequals(h.name, "Content-Length") && !text::iequals(h.name, "Connection")) {
        out.emplace_back(h.name, h.value);
      }
    }
    return out;
  }
};

#ifdef _WIN32
using RawSocket = SOCKET;
inline constexpr RawSocket kNoSocket = INVALID_SOCKET;
inline void close_socket(RawSocket s) { ::closesocket(s); }
inline int poll_one(RawSocket s, int ms) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, ms);
}
constexpr int kSendFlags = 0;
#else
using RawSocket = int;
inline constexpr RawSocket kNoSocket = -1;
inline void close_socket(RawSocket s) { ::close(s); }
inline int poll_one(RawSocket s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms);
}
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// One client connection to 127.0.0.1.
class RawClient {
 public:
  // A `receive_buffer` size asks the system for a receive buffer that small (it may
  // round it up), so replies the client does not read soon fill it.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data{};
      return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                   sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { close(); }

  bool connected() const { return connected_; }
  void close() {
    if (fd_ != kNoSocket) close_socket(fd_);
    fd_ = kNoSocket;
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // True when the agent closed the connection (or nothing else arrives) within `wait`.
  bool closed_by_peer(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
    if (!buffer_.empty()) return false;
    return !more(wait);
  }
  struct Drained {
    std::size_t bytes = 0;
    bool ended = false;  // the agent ended the connection, rather than going quiet
  };
  // Reads whatever arrives until the connection ends or nothing comes for `wait`.
  Drained drain(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    Drained out;
    for (;;) {
      if (poll_one(fd_, static_cast<int>(wait.count())) <= 0) break;
      char chunk[16384];
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        out.ended = true;
        break;
      }
      out.bytes += static_cast<std::size_t>(n);
    }
    out.bytes += buffer_.size();
    buffer_.clear();
    return out;
  }
  // Reads one reply (status line, headers, Content-Length body); status 0 when the
  // connection ends first.
  // A reply to HEAD has no body whatever its Content-Length says: `head_only`.
  Reply read_reply(std::chrono::milliseconds wait = std::chrono::milliseconds(5000), bool head_only = false) {
    Reply reply;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!more(wait)) return reply;
    }
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t pos = head.find("\r\n");
    const std::string status_line = head.substr(0, pos);
    reply.status = std::stoi(status_line.substr(9, 3));
    while (pos != std::string::npos) {
      const std::size_t next = head.find("\r\n", pos + 2);
      const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      const std::size_t colon = line.find(':');
      reply.headers.push_back({line.substr(0, colon), std::string(text::trim(line.substr(colon + 1)))});
      pos = next;
    }
    std::size_t length = 0;
    if (auto cl = reply.header("Content-Length"); cl && !head_only) length = std::stoul(*cl);
    while (buffer_.size() < length) {
      if (!more(wait)) return Reply{};
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }

 private:
  bool more(std::chrono::milliseconds wait) {
    if (poll_one(fd_, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[16384];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  RawSocket fd_ = kNoSocket;
  bool connected_ = false;
  std::string buffer_;
};

// Limits short enough that a test never waits long on a deadline.
inline agent::ConnectionLimits quick_limits() {
  agent::ConnectionLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(1500);
  limits.head_timeout = std::chrono::milliseconds(1500);
  limits.body_timeout = std::chrono::milliseconds(1500);
  limits.write_timeout = std::chrono::milliseconds(1500);
  return limits;
}

// The agent of a test platform, serving the site and its www twin on a free port.
class RunningAgent {
 public:
  explicit RunningAgent(TestPlatform& tp, agent::RouteTable features = {},
                        agent::ConnectionLimits limits = quick_limits(),
                        std::vector<std::string> origins = {std::string(kSite), std::string(kSiteTwin)}) {
    agent::AgentConfig config;
    config.allowed_origins = std::move(origins);
    config.backup_store = std::make_shared<tweaks::BackupStore>(tp.data_dir() / "backup.json");
    config.port = 0;
    config.limits = limits;
    config.routes = agent::agent_routes(std::move(features));
    std::promise<std::shared_ptr<agent::AgentState>> serving;
    auto started = serving.get_future();
    config.on_serving = [&serving](const std::shared_ptr<agent::AgentState>& s) { serving.set_value(s); };
    thread_ = std::jthread([&platform = tp.platform, config = std::move(config)](std::stop_token stop) mutable {
      agent::run_agent_server(platform, std::move(config), stop);
    });
    state = started.get();
  }
  ~RunningAgent() {
    thread_.request_stop();
    thread_.join();
  }

  std::uint16_t port() const { return state->port; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  // Sends one request on a fresh connection and reads its reply.
  Reply exchange(std::string_view bytes) {
    RawClient client(port());
    client.send(bytes);
    return client.read_reply(std::chrono::milliseconds(5000), bytes.starts_with("HEAD "));
  }

  // Waits until no request is being handled.
  bool settles(std::chrono::milliseconds within = std::chrono::milliseconds(3000)) const {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (state->in_flight.load() == 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::shared_ptr<agent::AgentState> state;

 private:
  std::jthread thread_;
};

}  // namespace tt::testing
