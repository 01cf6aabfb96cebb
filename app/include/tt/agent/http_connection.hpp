#pragma once
// HTTP/1.1 over one accepted loopback connection: request heads read with Boost.Beast's
// parser under deadlines, bodies read on demand (so "100 Continue" goes out only when
// the agent has decided to read one), and replies written exactly as the agent builds
// them, with nothing added beyond the framing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/platform/sockets.hpp"
#include "tt/result.hpp"

namespace tt::agent {

// What a peer may take and send. The defaults keep a slow or idle local client from
// holding the agent's threads.
struct ConnectionLimits {
  std::size_t max_head_bytes = 16 * 1024;             // request line and headers together
  std::chrono::milliseconds idle_timeout{5000};       // waiting for a request on an open connection
  std::chrono::milliseconds head_timeout{10000};      // from a request's first byte to the end of its head
  std::chrono::milliseconds body_timeout{10000};      // reading the body the agent asked for
  // Sending one reply. A client that does not take its reply in this time loses its
  // connection, so one that never reads holds no thread for long.
  std::chrono::milliseconds write_timeout{3000};
  std::size_t max_connections = 64;                   // live connections, idle ones included
};

struct Header {
  std::string name;
  std::string value;
};

// The body of the request being handled, read only when asked for.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to `max` bytes of the decoded body (chunked bodies are decoded). Fails when the
  // peer sends a malformed body, stops sending or goes away.
  virtual Result<std::string> read_up_to(std::size_t max) = 0;
};

struct AgentRequest {
  std::string method;           // as sent
  std::string target;           // the request target as sent, never decoded
  std::vector<Header> headers;  // in order, duplicates kept, names as sent
  BodyReader* body = nullptr;   // never null while the request is handled
};

struct WireReply {
  std::uint16_t status = 200;
  std::vector<Header> headers;
  std::string body;
  // The body holds a secret (a new token): it is wiped once sent, with every copy of it
  // that sending made.
  bool secret = false;
};

// "HTTP/1.1 <status> <reason>", the headers, then the framing: Content-Length (never on
// 204), "Connection: close" when `close`; the body unless `head_only`.
std::string serialize_reply(const WireReply& reply, bool head_only, bool close);

class HttpConnection {
 public:
  HttpConnection(platform::TcpConnection& socket, const ConnectionLimits& limits);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // The next request's head. Nothing when the connection is over: the peer closed it or
  // went quiet, or sent a head that is malformed, too large, or frames its body by a
  // transfer coding other than chunked last (such a connection is closed without a
  // reply).
  std::optional<AgentRequest> next_request();
  // Sends the reply to the request last returned, within the write deadline. False when
  // the connection ends after it: the peer asked for that, the body was left unread, or
  // the reply could not be sent in time. A secret reply is wiped once sent, whatever
  // the outcome.
  bool send(WireReply&& reply);

 private:
  class Body;
  friend class Body;
  Result<std::string> read_body(std::size_t max);
  bool fill(platform::Deadline deadline);

  platform::TcpConnection& socket_;
  ConnectionLimits limits_;
  std::string buffer_;  // received bytes not yet parsed (pipelined requests included)
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<Body> body_;
  bool closing_ = false;
};

}  // namespace tt::agent
