#include "tt/agent/http_connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tt/platform/crypto.hpp"
#include "tt/text/text.hpp"

namespace tt::agent {
namespace http = boost::beast::http;

namespace {

using Clock = std::chrono::steady_clock;

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

// Without the optional white space (blanks and tabs) HTTP allows around list elements.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the body can be framed: a request that names transfer codings must have chunked
// as the last of them (RFC 9112, section 6.3). Otherwise its length is unknown, and the
// parser would frame it by a Content-Length beside it instead, taking what follows for
// another request.
bool transfer_codings_frame(const std::vector<Header>& headers) {
  bool named = false;
  std::string_view last;
  for (const Header& h : headers) {
    if (!text::iequals(h.name, "Transfer-Encoding")) continue;
    named = true;
    std::string_view rest = h.value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      if (const std::string_view coding = trim_ows(rest.substr(0, comma)); !coding.empty()) last = coding;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return !named || text::iequals(last, "chunked");
}

}  // namespace

std::string serialize_reply(const WireReply& reply, bool head_only, bool close) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
  for (const Header& h : reply.headers) fmt::format_to(std::back_inserter(out), "{}: {}\r\n", h.name, h.value);
  if (reply.status != 204) fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", reply.body.size());
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only && reply.status != 204) {
    // Room first, so the body is copied once and no grown-out-of buffer keeps a copy.
    out.reserve(out.size() + reply.body.size());
    out += reply.body;
  }
  return out;
}

struct HttpConnection::State {
  http::request_parser<http::buffer_body> parser;
  bool head_request = false;
  bool expects_continue = false;
  bool continued = false;
  bool body_failed = false;
};

class HttpConnection::Body final : public BodyReader {
 public:
  explicit Body(HttpConnection& owner) : owner_(owner) {}
  Result<std::string> read_up_to(std::size_t max) override { return owner_.read_body(max); }

 private:
  HttpConnection& owner_;
};

HttpConnection::HttpConnection(platform::TcpConnection& socket, const ConnectionLimits& limits)
    : socket_(socket), limits_(limits) {}

HttpConnection::~HttpConnection() = default;

bool HttpConnection::fill(platform::Deadline deadline) {
  std::array<char, 16 * 1024> chunk;
  auto n = socket_.read_some(chunk, deadline);
  if (!n || *n == 0) return false;
  buffer_.append(chunk.data(), *n);
  return true;
}

std::optional<AgentRequest> HttpConnection::next_request() {
  if (closing_) return std::nullopt;
  state_ = std::make_unique<State>();
  http::request_parser<http::buffer_body>& parser = state_->parser;
  parser.header_limit(static_cast<std::uint32_t>(limits_.max_head_bytes));
  parser.body_limit(boost::none);  // the agent caps what it reads itself

  // An idle connection may wait for its next request; once a request has begun, its
  // whole head must arrive within the head deadline.
  bool begun = !buffer_.empty();
  platform::Deadline deadline = Clock::now() + (begun ? limits_.head_timeout : limits_.idle_timeout);
  for (;;) {
    if (!buffer_.empty()) {
      boost::beast::error_code ec;
      const std::size_t used = parser.put(boost::asio::buffer(buffer_.data(), buffer_.size()), ec);
      buffer_.erase(0, used);
      if (parser.is_header_done()) break;
      if (ec && ec != http::error::need_more) {
        closing_ = true;
        return std::nullopt;
      }
      if (used > 0) continue;
    }
    if (!fill(deadline)) {
      closing_ = true;
      return std::nullopt;
    }
    if (!begun) {
      begun = true;
      deadline = Clock::now() + limits_.head_timeout;
    }
  }

  const auto& message = parser.get();
  AgentRequest request;
  request.method = std::string(view(message.method_string()));
  request.target = std::string(view(message.target()));
  for (const auto& field : message.base()) {
    request.headers.push_back({std::string(view(field.name_string())), std::string(view(field.value()))});
    if (text::iequals(view(field.name_string()), "Expect") && text::iequals(view(field.value()), "100-continue")) {
      state_->expects_continue = true;
    }
  }
  if (!transfer_codings_frame(request.headers)) {
    closing_ = true;
    return std::nullopt;
  }
  state_->head_request = request.method == "HEAD";
  if (!body_) body_ = std::make_unique<Body>(*this);
  request.body = body_.get();
  return request;
}

Result<std::string> HttpConnection::read_body(std::size_t max) {
  if (!state_ || state_->body_failed) return fail("The request body could not be read");
  http::request_parser<http::buffer_body>& parser = state_->parser;
  std::string out;
  if (parser.is_done()) return out;
  if (state_->expects_continue && !state_->continued) {
    state_->continued = true;
    if (!socket_.write_all("HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + limits_.write_timeout)) {
      state_->body_failed = true;
      return fail("The request body could not be read");
    }
  }
  const platform::Deadline deadline = Clock::now() + limits_.body_timeout;
  std::array<char, 16 * 1024> chunk;
  while (!parser.is_done() && out.size() < max) {
    if (!buffer_.empty()) {
      auto& body = parser.get().body();
      const std::size_t room = std::min(chunk.size(), max - out.size());
      body.data = chunk.data();
      body.size = room;
      body.more = true;
      boost::beast::error_code ec;
      const std::size_t used = parser.put(boost::asio::buffer(buffer_.data(), buffer_.size()), ec);
      buffer_.erase(0, used);
      const std::size_t got = room - body.size;
      out.append(chunk.data(), got);
      if (ec == http::error::need_buffer) ec = {};
      if (ec && ec != http::error::need_more) {
        state_->body_failed = true;
        return fail("The request body is malformed");
      }
      if (used > 0 || got > 0) continue;
    }
    if (!fill(deadline)) {
      state_->body_failed = true;
      return fail("The request body could not be read");
    }
  }
  return out;
}

bool HttpConnection::send(WireReply&& reply) {
  struct Wipe {
    WireReply& reply;
    std::string bytes;
    ~Wipe() {
      if (!reply.secret) return;
      platform::wipe(bytes);
      platform::wipe(reply.body);
    }
  } sending{reply, {}};
  if (!state_) return false;
  // A body left unread (a refusal before the body was wanted) would be taken for the
  // next request, so the connection ends with this reply instead.
  const bool keep = !closing_ && state_->parser.get().keep_alive() && state_->parser.is_done() &&
                    !state_->body_failed;
  sending.bytes = serialize_reply(reply, state_->head_request, !keep);
  const bool sent = socket_.write_all(sending.bytes, Clock::now() + limits_.write_timeout).has_value();
  if (!sent || !keep) closing_ = true;
  return sent && keep;
}

}  // namespace tt::agent
