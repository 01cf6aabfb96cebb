// The agent over real loopback sockets: what every kind of hostile or malformed request
// gets back, byte for byte where it matters, and how the server holds up under slow,
// idle, pipelined and excess clients.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <barrier>
#include <condition_variable>
#include <fstream>

#include "agent_harness.hpp"

namespace tt::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kToken = "5f0c3a7e9b1d4f2a8c6e0b3d5f7a9c1e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f1a";

const Headers kPlainRefusal = {{"Content-Type", "text/plain; charset=UTF-8"}};
Headers json_headers(std::string_view origin = kSite) {
  return {{"Content-Type", "application/json"},
          {"Access-Control-Allow-Origin", std::string(origin)},
          {"Vary", "Origin"},
          {"Cache-Control", "no-store"}};
}
Headers preflight_headers() {
  return {{"Access-Control-Allow-Methods", "GET, POST"},
          {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
          {"Access-Control-Allow-Private-Network", "true"},
          {"Access-Control-Max-Age", "600"},
          {"Access-Control-Allow-Origin", std::string(kSite)},
          {"Vary", "Origin"},
          {"Cache-Control", "no-store"}};
}

// A platform whose data folder already pairs the site with kToken.
class PairedAgentTest : public ::testing::Test {
 protected:
  PairedAgentTest() {
    std::filesystem::create_directories(tp.data_dir());
    const std::string digest = agent::sha256_hex(tp.platform.crypto, kToken);
    std::ofstream(tp.data_dir() / "agent-pairings.json")
        << agent::pairings_text({{std::string(kSite), digest}});
  }

  // "<method> <target> HTTP/1.1" with Host (the agent's), then `extra` header lines.
  std::string request(std::string_view method, std::string_view target, std::string_view extra,
                      std::string_view body = {}) {
    return fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}Content-Length: {}\r\n\r\n{}", method, target,
                       agent->host(), extra, body.size(), body);
  }
  // GET /v1/hello from the site.
  std::string hello() { return request("GET", "/v1/hello", fmt::format("Origin: {}\r\n", kSite)); }
  // A JSON POST from the site with its token.
  std::string paired_post(std::string_view target) {
    return request("POST", target,
                   fmt::format("Origin: {}\r\nContent-Type: application/json\r\nAuthorization: Bearer {}\r\n", kSite,
                               kToken));
  }

  TestPlatform tp;
  std::unique_ptr<RunningAgent> agent;
};

class AgentServerTest : public PairedAgentTest {
 protected:
  AgentServerTest() { agent = std::make_unique<RunningAgent>(tp); }
};

TEST_F(AgentServerTest, HostileAndMalformedRequestsGetExactlyTheirRefusal) {
  const std::string port = std::to_string(agent->port());
  const std::string site = fmt::format("Origin: {}\r\n", kSite);
  const std::string json = "Content-Type: application/json\r\n";
  const std::string bearer = fmt::format("Authorization: Bearer {}\r\n", kToken);
  const std::string big(agent::kBodyLimit, 'x');
  auto with_host = [&](std::string_view host, std::string_view origin_line) {
    return fmt::format("GET /v1/hello HTTP/1.1\r\nHost: {}\r\n{}\r\n", host, origin_line);
  };
  std::string upper_token(kToken);
  for (char& c : upper_token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    std::string bytes;
    int status;
    Headers headers;
    std::string body;
  };
  const std::string hello_unpaired = R"({"version":"1.4.0","elevated":true,"paired":false})";
  const std::vector<Case> cases = {
      // DNS rebinding: a foreign name that resolves to this PC.
      {"foreign host", with_host("evil.test:" + port, site), 403, kPlainRefusal, "Forbidden"},
      {"host in capitals", with_host("LOCALHOST:" + port, site), 403, kPlainRefusal, "Forbidden"},
      {"host without port", with_host("localhost", site), 403, kPlainRefusal, "Forbidden"},
      {"host with trailing dot", with_host("localhost:" + port + ".", site), 403, kPlainRefusal, "Forbidden"},
      {"host with other port", with_host("127.0.0.1:1", site), 403, kPlainRefusal, "Forbidden"},
      {"no host", "GET /v1/hello HTTP/1.1\r\n" + site + "\r\n", 403, kPlainRefusal, "Forbidden"},
      {"localhost", with_host("localhost:" + port, site), 200, json_headers(), hello_unpaired},
      {"loopback address", with_host("127.0.0.1:" + port, site), 200, json_headers(), hello_unpaired},
      // Origins.
      {"null origin", with_host("localhost:" + port, "Origin: null\r\n"), 403, kPlainRefusal, "Forbidden"},
      {"origin with slash", with_host("localhost:" + port, "Origin: https://site.test/\r\n"), 403, kPlainRefusal,
       "Forbidden"},
      {"origin in capitals", with_host("localhost:" + port, "Origin: https://SITE.test\r\n"), 403, kPlainRefusal,
       "Forbidden"},
      {"look-alike origin", with_host("localhost:" + port, "Origin: https://site.test.evil.example\r\n"), 403,
       kPlainRefusal, "Forbidden"},
      {"plain http origin", with_host("localhost:" + port, "Origin: http://site.test\r\n"), 403, kPlainRefusal,
       "Forbidden"},
      {"no origin", with_host("localhost:" + port, ""), 403, kPlainRefusal, "Forbidden"},
      {"www twin", with_host("localhost:" + port, "Origin: https://www.site.test\r\n"), 200,
       json_headers(kSiteTwin), hello_unpaired},
      {"refused origin before preflight", request("OPTIONS", "/v1/pair", "Origin: https://evil.example\r\n"), 403,
       kPlainRefusal, "Forbidden"},
      // Methods and paths.
      {"preflight to any path", request("OPTIONS", "/whatever", site), 204, preflight_headers(), ""},
      {"hello with a query", request("GET", "/v1/hello?x=1", site + bearer), 200, json_headers(),
       R"({"version":"1.4.0","elevated":true,"paired":true})"},
      {"other GET", request("GET", "/v1/status", site + bearer), 405, json_headers(),
       R"({"error":"Method not allowed"})"},
      {"HEAD", request("HEAD", "/v1/hello", site), 405, json_headers(), ""},
      {"DELETE", request("DELETE", "/v1/pair", site), 405, json_headers(), R"({"error":"Method not allowed"})"},
      // Content types.
      {"no content type", request("POST", "/v1/pair", site), 415, json_headers(),
       R"({"error":"Expected application/json"})"},
      {"content type in capitals", request("POST", "/v1/pair", site + "Content-Type: Application/JSON\r\n"), 415,
       json_headers(), R"({"error":"Expected application/json"})"},
      {"text content type", request("POST", "/v1/pair", site + "Content-Type: text/plain\r\n"), 415, json_headers(),
       R"({"error":"Expected application/json"})"},
      {"JSON with charset", request("POST", "/v1/nothing", site + "Content-Type: application/json; charset=utf-8\r\n"),
       401, json_headers(), R"({"error":"unpaired"})"},
      // Bodies: read before the token is looked at.
      {"65,536-byte body", request("POST", "/v1/nothing", site + json, big), 401, json_headers(),
       R"({"error":"unpaired"})"},
      {"65,537-byte body", request("POST", "/v1/nothing", site + json + bearer, big + "x"), 413, json_headers(),
       R"({"error":"Request too large"})"},
      {"invalid UTF-8 body", request("POST", "/v1/nothing", site + json + bearer, "{\"a\":\"\xC3\x28\"}"), 413,
       json_headers(), R"({"error":"Request too large"})"},
      {"chunked body",
       fmt::format("POST /v1/nothing HTTP/1.1\r\nHost: {}\r\n{}{}{}Transfer-Encoding: chunked\r\n\r\n"
                   "2\r\n{{}}\r\n0\r\n\r\n",
                   agent->host(), site, json, bearer),
       404, json_headers(), R"({"error":"Not found"})"},
      {"malformed chunked body",
       fmt::format("POST /v1/nothing HTTP/1.1\r\nHost: {}\r\n{}{}{}Transfer-Encoding: chunked\r\n\r\n"
                   "zz\r\n{{}}\r\n0\r\n\r\n",
                   agent->host(), site, json, bearer),
       413, json_headers(), R"({"error":"Request too large"})"},
      {"chunked body over the limit",
       fmt::format("POST /v1/nothing HTTP/1.1\r\nHost: {}\r\n{}{}{}Transfer-Encoding: chunked\r\n\r\n"
                   "10000\r\n{}\r\n1\r\nx\r\n0\r\n\r\n",
                   agent->host(), site, json, bearer, big),
       413, json_headers(), R"({"error":"Request too large"})"},
      // Tokens.
      {"no token", request("POST", "/v1/nothing", site + json), 401, json_headers(), R"({"error":"unpaired"})"},
      {"wrong token", request("POST", "/v1/nothing", site + json + "Authorization: Bearer 00\r\n"), 401,
       json_headers(), R"({"error":"unpaired"})"},
      {"token in capitals",
       request("POST", "/v1/nothing", site + json + "Authorization: Bearer " + upper_token + "\r\n"), 401,
       json_headers(), R"({"error":"unpaired"})"},
      {"scheme word in small letters",
       request("POST", "/v1/nothing", site + json + fmt::format("Authorization: bearer {}\r\n", kToken)), 401,
       json_headers(), R"({"error":"unpaired"})"},
      {"token of another origin",
       request("POST", "/v1/nothing", "Origin: https://www.site.test\r\n" + json + bearer), 401,
       json_headers(kSiteTwin), R"({"error":"unpaired"})"},
      {"header name in small letters",
       request("POST", "/v1/nothing", site + json + fmt::format("authorization: Bearer {}  \r\n", kToken)), 404,
       json_headers(), R"({"error":"Not found"})"},
      {"paired POST to hello", request("POST", "/v1/hello", site + json + bearer), 404, json_headers(),
       R"({"error":"Not found"})"},
      {"path in capitals", request("POST", "/V1/UNPAIR", site + json + bearer), 404, json_headers(),
       R"({"error":"Not found"})"},
      {"encoded path", request("POST", "/v1/unp%61ir", site + json + bearer), 404, json_headers(),
       R"({"error":"Not found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = agent->exchange(c.bytes);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.own_headers(), c.headers);
    EXPECT_EQ(reply.body, c.body);
    // A 204 has no body, so no length either; every other reply states its length.
    EXPECT_EQ(reply.header("Content-Length").has_value(), c.status != 204);
  }
  EXPECT_TRUE(agent->settles());
}

TEST_F(AgentServerTest, HeadsThatAreMalformedTooLargeOrCannotFrameTheirBodyEndTheConnectionUnanswered) {
  // A request the agent would answer, written behind a body it cannot frame.
  const std::string hidden = fmt::format("GET /v1/hello HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\n\r\n", agent->host(), kSite);
  auto coded = [&](std::string_view codings, std::string_view framing) {
    return fmt::format("POST /v1/nothing HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nContent-Type: application/json\r\n"
                       "Authorization: Bearer {}\r\n{}{}{}",
                       agent->host(), kSite, kToken, codings, framing, hidden);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Transfer codings that do not end in chunked leave the body's length unknown.
      {"a coding that is not chunked, beside a length",
       coded("Transfer-Encoding: xchunked\r\n", "Content-Length: 2\r\n\r\n{}")},
      {"chunked not last, beside a length",
       coded("Transfer-Encoding: chunked, gzip\r\n", "Content-Length: 2\r\n\r\n{}")},
      {"an unknown coding alone", coded("Transfer-Encoding: gzip\r\n", "\r\n")},
      {"an empty list of codings", coded("Transfer-Encoding: ,\r\n", "Content-Length: 2\r\n\r\n{}")},
      {"chunked, then a field naming another last coding",
       coded("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", "\r\n2\r\n{}\r\n0\r\n\r\n")},
      {"oversized head", fmt::format("GET /v1/hello HTTP/1.1\r\nHost: {}\r\nX-Pad: {}\r\n\r\n", agent->host(),
                                     std::string(20000, 'a'))},
      {"not HTTP", "HELLO THERE\r\n\r\n"},
      {"bad header line", fmt::format("GET /v1/hello HTTP/1.1\r\nHost {}\r\n\r\n", agent->host())},
      {"two lengths", fmt::format("POST /v1/pair HTTP/1.1\r\nHost: {}\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                                  agent->host())},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    RawClient client(agent->port());
    client.send(bytes);
    EXPECT_EQ(client.read_reply().status, 0);
  }
  EXPECT_TRUE(agent->settles());
  // Chunked as the last coding frames the body, whatever comes before it.
  RawClient framed(agent->port());
  framed.send(coded("Transfer-Encoding: identity, Chunked\r\n", "\r\n2\r\n{}\r\n0\r\n\r\n"));
  EXPECT_EQ(framed.read_reply().status, 404);
  EXPECT_EQ(framed.read_reply().status, 200);
}

TEST_F(AgentServerTest, ContinueIsSentOnlyWhenTheBodyIsWanted) {
  const std::string head = fmt::format(
      "POST /v1/nothing HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nContent-Type: application/json\r\n"
      "Authorization: Bearer {}\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
      agent->host(), kSite, kToken);
  RawClient client(agent->port());
  client.send(head);
  EXPECT_EQ(client.read_reply().status, 100);
  client.send("{}");
  const Reply reply = client.read_reply();
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"Not found"})");

  // Refused before its body: no 100, the final answer at once, and the connection ends
  // so the unread body is never taken for a request.
  RawClient refused(agent->port());
  refused.send(fmt::format("POST /v1/pair HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nExpect: 100-continue\r\n"
                           "Content-Length: 2\r\n\r\n",
                           agent->host(), kSite));
  const Reply refusal = refused.read_reply();
  EXPECT_EQ(refusal.status, 415);
  EXPECT_EQ(refusal.header("Connection"), "close");
  EXPECT_TRUE(refused.closed_by_peer());
}

TEST_F(AgentServerTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  const std::string hello = fmt::format("GET /v1/hello HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\n\r\n", agent->host(), kSite);
  const std::string options = fmt::format("OPTIONS /v1/pair HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\n\r\n", agent->host(), kSite);
  const std::string post = fmt::format(
      "POST /v1/nothing HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nContent-Type: application/json\r\n"
      "Authorization: Bearer {}\r\nContent-Length: 2\r\n\r\n{{}}",
      agent->host(), kSite, kToken);
  RawClient client(agent->port());
  client.send(hello + options + post + hello);
  EXPECT_EQ(client.read_reply().status, 200);
  EXPECT_EQ(client.read_reply().status, 204);
  EXPECT_EQ(client.read_reply().status, 404);
  const Reply last = client.read_reply();
  EXPECT_EQ(last.status, 200);
  EXPECT_FALSE(last.header("Connection"));
}

TEST_F(AgentServerTest, AClientThatLeavesMidBodyFreesItsSlot) {
  {
    RawClient client(agent->port());
    client.send(fmt::format("POST /v1/nothing HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nContent-Type: application/json\r\n"
                            "Content-Length: 1000\r\n\r\n{{\"a\":",
                            agent->host(), kSite));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(agent->settles());
  // A client that stops sending mid-body is bounded by the body deadline.
  RawClient stalled(agent->port());
  stalled.send(fmt::format("POST /v1/nothing HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nContent-Type: application/json\r\n"
                           "Content-Length: 1000\r\n\r\n{{",
                           agent->host(), kSite));
  const Reply reply = stalled.read_reply();
  EXPECT_EQ(reply.status, 413);
  EXPECT_TRUE(agent->settles());
}

TEST_F(AgentServerTest, AnIdleConnectionIsClosedAfterItsTimeout) {
  RawClient idle(agent->port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_by_peer(std::chrono::milliseconds(5000)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

// A feature route that holds its request until released, to fill the in-flight slots.
class HeldRoute {
 public:
  agent::Route route() {
    return {"/v1/test/hold", [this](const agent::RouteCall&) -> agent::RouteResult {
              std::unique_lock lock(mutex_);
              ++held_;
              changed_.notify_all();
              changed_.wait(lock, [&] { return released_; });
              return agent::agent_reply_true();
            }};
  }
  bool wait_held(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return held_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

TEST_F(PairedAgentTest, TheNinthRequestWhileEightAreHandledIsBusyAndTheAgentServesAgainAfter) {
  HeldRoute hold;
  agent = std::make_unique<RunningAgent>(tp, agent::RouteTable{hold.route()});
  const std::string held = paired_post("/v1/test/hold");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<RawClient>(agent->port()));
    clients.back()->send(held);
  }
  ASSERT_TRUE(hold.wait_held(8));
  EXPECT_EQ(agent->state->in_flight.load(), 8u);

  const Reply busy = agent->exchange(hello());
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.own_headers(), kPlainRefusal);
  EXPECT_EQ(busy.body, "Busy");

  hold.release();
  for (auto& c : clients) EXPECT_EQ(c->read_reply().status, 200);
  EXPECT_TRUE(agent->settles());
  EXPECT_EQ(agent->exchange(hello()).status, 200);
}

// A feature route whose reply is far larger than any socket buffer, so a client that
// does not read leaves the agent unable to finish sending it.
class LargeReplyRoute {
 public:
  static constexpr std::size_t kBodySize = 4 << 20;

  agent::Route route() {
    return {"/v1/test/large", [this](const agent::RouteCall&) -> agent::RouteResult {
              {
                std::lock_guard lock(mutex_);
                ++called_;
              }
              called_changed_.notify_all();
              return agent::AgentReply{200, '"' + std::string(kBodySize - 2, 'x') + '"'};
            }};
  }
  bool wait_called(int n) {
    std::unique_lock lock(mutex_);
    return called_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return called_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_changed_;
  int called_ = 0;
};

// Clients that ask for a reply and never read it: their receive buffers as small as the
// system allows.
std::vector<std::unique_ptr<RawClient>> clients_that_never_read(std::uint16_t port, std::size_t n,
                                                                 std::string_view request) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<RawClient>(port, 1));
    clients.back()->send(request);
  }
  return clients;
}

TEST_F(PairedAgentTest, ClientsThatNeverTakeTheirRepliesHoldNoSlotAndLoseTheirConnection) {
  LargeReplyRoute large;
  auto limits = quick_limits();
  // Long enough that the count settles well within it on a loaded machine, and under
  // ThreadSanitizer; a count that waited for the deadline would not settle in time.
  limits.write_timeout = std::chrono::milliseconds(6000);
  agent = std::make_unique<RunningAgent>(tp, agent::RouteTable{large.route()}, limits);
  const std::string ask = paired_post("/v1/test/large");
  auto stalled = clients_that_never_read(agent->port(), agent::kMaxInFlight, ask);
  ASSERT_TRUE(large.wait_called(static_cast<int>(agent::kMaxInFlight)));
  const auto replies_made = std::chrono::steady_clock::now();

  // Every reply is in its connection's hands, not taken: no request counts any more,
  // well before the write deadline ends those connections.
  EXPECT_TRUE(agent->settles(std::chrono::milliseconds(4000)));
  EXPECT_LT(std::chrono::steady_clock::now(), replies_made + limits.write_timeout);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(agent->exchange(hello()).status, 200);
  }

  // Once the deadline has passed, each of them gets what the system had buffered and
  // then the end of its connection, never the whole reply.
  std::this_thread::sleep_until(replies_made + limits.write_timeout + std::chrono::milliseconds(1500));
  std::vector<std::future<RawClient::Drained>> drained;
  for (auto& client : stalled) drained.push_back(std::async(std::launch::async, [&c = *client] { return c.drain(); }));
  for (auto& d : drained) {
    const RawClient::Drained got = d.get();
    EXPECT_TRUE(got.ended);
    EXPECT_LT(got.bytes, LargeReplyRoute::kBodySize);
  }
}

TEST_F(PairedAgentTest, WhenConnectionsRunOutAClientThatDoesNotTakeItsReplyMakesRoom) {
  LargeReplyRoute large;
  auto limits = quick_limits();
  limits.max_connections = 4;
  limits.write_timeout = std::chrono::seconds(30);
  limits.idle_timeout = std::chrono::seconds(30);
  limits.head_timeout = std::chrono::seconds(30);
  agent = std::make_unique<RunningAgent>(tp, agent::RouteTable{large.route()}, limits);
  const std::string ask = paired_post("/v1/test/large");
  auto stalled = clients_that_never_read(agent->port(), limits.max_connections, ask);
  ASSERT_TRUE(large.wait_called(static_cast<int>(limits.max_connections)));
  ASSERT_TRUE(agent->settles());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(agent->exchange(hello()).status, 200);
  }
}

TEST_F(PairedAgentTest, WhenConnectionsRunOutTheLongestWaitingOneMakesRoom) {
  auto limits = quick_limits();
  limits.max_connections = 4;
  limits.idle_timeout = std::chrono::seconds(30);
  limits.head_timeout = std::chrono::seconds(30);
  agent = std::make_unique<RunningAgent>(tp, agent::RouteTable{}, limits);
  std::vector<std::unique_ptr<RawClient>> trickling;
  for (int i = 0; i < 10; ++i) {
    trickling.push_back(std::make_unique<RawClient>(agent->port()));
    trickling.back()->send("GET /v1/hel");
  }
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = agent->exchange(hello());
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(trickling.front()->closed_by_peer());
}

TEST(AgentPortTest, APortAlreadyTakenLeavesNoAgentAndReturns) {
  TestPlatform tp;
  auto taken = tp.platform.network.listen_loopback(0, 4);
  ASSERT_TRUE(taken);
  agent::AgentConfig config;
  config.allowed_origins = {std::string(kSite)};
  config.port = (*taken)->port();
  bool served = false;
  config.on_serving = [&](const std::shared_ptr<agent::AgentState>&) { served = true; };
  agent::run_agent_server(tp.platform, std::move(config));  // returns: nothing to serve
  EXPECT_FALSE(served);
}

// The system's loopback sockets, with accept failures put in front of the real ones.
class FailingAccepts final : public platform::Network {
 public:
  explicit FailingAccepts(std::vector<platform::WinError> failures) : failures_(std::move(failures)) {}

  platform::SysResult<std::unique_ptr<platform::TcpListener>> listen_loopback(std::uint16_t port, int backlog) override {
    auto real = native_->platform().network.listen_loopback(port, backlog);
    if (!real) return platform::sys_fail(real.error());
    return std::make_unique<Listener>(std::move(*real), failures_);
  }

 private:
  class Listener final : public platform::TcpListener {
   public:
    Listener(std::unique_ptr<platform::TcpListener> real, std::vector<platform::WinError> failures)
        : real_(std::move(real)), failures_(std::move(failures)) {}
    std::uint16_t port() const override { return real_->port(); }
    platform::SysResult<std::unique_ptr<platform::TcpConnection>> accept(platform::Deadline deadline) override {
      if (next_ < failures_.size()) return platform::sys_fail(failures_[next_++]);
      return real_->accept(deadline);
    }

   private:
    std::unique_ptr<platform::TcpListener> real_;
    std::vector<platform::WinError> failures_;
    std::size_t next_ = 0;
  };

  std::unique_ptr<platform::NativePlatform> native_ = platform::make_native_platform();
  std::vector<platform::WinError> failures_;
};

TEST(AgentAcceptTest, FailuresOfOneConnectionOrAPassingShortageDoNotEndTheAgent) {
  FailingAccepts network({platform::err::wsa_too_many_sockets, platform::err::wsa_connection_aborted,
                          platform::err::wsa_connection_reset, platform::err::wsa_no_buffers,
                          platform::err::wsa_interrupted});
  TestPlatform tp({.network = &network});
  RunningAgent agent(tp);
  const Reply reply =
      agent.exchange(fmt::format("GET /v1/hello HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\n\r\n", agent.host(), kSite));
  EXPECT_EQ(reply.status, 200);
}

TEST(AgentAcceptTest, AFailingListeningSocketEndsTheAgent) {
  FailingAccepts network({platform::err::wsa_not_socket});
  TestPlatform tp({.network = &network});
  agent::AgentConfig config;
  config.allowed_origins = {std::string(kSite)};
  config.port = 0;
  bool served = false;
  config.on_serving = [&](const std::shared_ptr<agent::AgentState>&) { served = true; };
  agent::run_agent_server(tp.platform, std::move(config));  // returns on its own
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace tt::testing
