// The server thread and the connections it accepts.
//
// Each accepted connection gets a thread of its own that reads its requests one after
// another; for each request it raises the shared in-flight count before deciding, so at
// most eight requests are handled at once and the ninth is refused "Busy" at once. That
// thread is the request's thread: a request counts against the limit while its work
// runs (a Yes/No box included) until its reply is in hand. Sending the reply is the
// connection's business, bounded by the write deadline, so a client that never reads
// its replies holds no slot, and loses its connection.
//
// Connections are bounded too: a head must arrive within its deadline, an idle
// connection is closed after a while, and when the live-connection limit is reached the
// connection that has waited longest on its client (for a request head, or to take a
// reply) is closed to make room, so clients that trickle bytes or never read cannot
// keep a real one out.

#include <fmt/format.h>

#include <condition_variable>
#include <list>
#include <thread>

#include "tt/agent/agent.hpp"
#include "tt/fatal.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::agent {
namespace {

using Clock = std::chrono::steady_clock;
// How often the accept loop looks at its stop request.
constexpr auto kStopPoll = std::chrono::milliseconds(200);
// The pause after the system ran out of descriptors or buffers, before accepting again.
constexpr auto kShortageBackoff = std::chrono::milliseconds(50);

// The live connections, so the server can make room and end them all on a stop.
class Connections {
 public:
  struct Slot {
    explicit Slot(std::unique_ptr<platform::TcpConnection> s) : socket(std::move(s)) {}
    std::unique_ptr<platform::TcpConnection> socket;
    // Waiting on the client, for a request head or to take a reply, not handling a request.
    std::atomic<bool> waiting{true};
    std::atomic<Clock::time_point> since{Clock::now()};
  };

  std::shared_ptr<Slot> add(std::unique_ptr<platform::TcpConnection> socket) {
    auto slot = std::make_shared<Slot>(std::move(socket));
    std::lock_guard lock(mutex_);
    slots_.push_back(slot);
    return slot;
  }

  void remove(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mutex_);
    slots_.remove(slot);
    if (slots_.empty()) empty_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

  // Ends the connection that has waited longest on its client. False when every
  // connection is handling a request.
  bool make_room() {
    std::lock_guard lock(mutex_);
    Slot* oldest = nullptr;
    for (const auto& s : slots_) {
      if (s->waiting.load() && (oldest == nullptr || s->since.load() < oldest->since.load())) oldest = s.get();
    }
    if (oldest == nullptr) return false;
    oldest->waiting = false;  // picked once
    oldest->socket->interrupt();
    return true;
  }

  void end_all_and_wait() {
    std::unique_lock lock(mutex_);
    for (const auto& s : slots_) s->socket->interrupt();
    empty_.wait(lock, [&] { return slots_.empty(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable empty_;
  std::list<std::shared_ptr<Slot>> slots_;
};

// Handles one admitted request on its connection's thread and gives its one reply;
// in_flight goes down once the reply is in hand, before it is sent.
WireReply agent_request_worker(AgentState& state, AgentRequest& request) {
  struct Release {
    AgentState& state;
    ~Release() { state.in_flight.fetch_sub(1); }
  } release{state};
  return handle_agent_request(state, request);
}

void serve_connection(const std::shared_ptr<AgentState>& state, const std::shared_ptr<Connections>& connections,
                      const std::shared_ptr<Connections::Slot>& slot, const ConnectionLimits& limits) {
  {
    HttpConnection http(*slot->socket, limits);
    bool keep = true;
    while (keep) {
      auto request = http.next_request();
      if (!request) break;
      slot->waiting = false;
      WireReply reply;
      if (state->in_flight.fetch_add(1) >= kMaxInFlight) {
        state->in_flight.fetch_sub(1);
        reply = busy_reply();
      } else {
        reply = agent_request_worker(*state, *request);
      }
      // Now it is up to the client to take the reply.
      slot->since = Clock::now();
      slot->waiting = true;
      keep = http.send(std::move(reply));
      slot->since = Clock::now();
      slot->waiting = keep;
    }
  }
  connections->remove(slot);
}

}  // namespace

AgentState::AgentState(platform::Platform& p, std::vector<std::string> origins,
                       std::filesystem::path pairings_file_path, std::shared_ptr<tweaks::BackupStore> store,
                       LoadedPairings loaded, std::uint16_t listen_port, RouteTable route_table)
    : platform(p),
      port(listen_port),
      allowed_origins(std::move(origins)),
      pairings_path(std::move(pairings_file_path)),
      backup_store(std::move(store)),
      expected_hosts{fmt::format("127.0.0.1:{}", listen_port), fmt::format("localhost:{}", listen_port)},
      routes(std::move(route_table)),
      pairings(std::move(loaded.pairings)),
      pairings_file(std::move(loaded.file)) {}

void run_agent_server(platform::Platform& platform, AgentConfig config, std::stop_token stop) {
  auto listener = platform.network.listen_loopback(config.port, kListenBacklog);
  // Nobody is told: the program runs on without the agent.
  if (!listener) return;
  const std::uint16_t port = (*listener)->port();

  const std::filesystem::path pairings_path = tweaks::data_dir(platform) / kPairingsFileName;
  auto state = std::make_shared<AgentState>(platform, std::move(config.allowed_origins), pairings_path,
                                            std::move(config.backup_store),
                                            load_pairings(platform.files, platform.crypto, pairings_path), port,
                                            std::move(config.routes));
  auto connections = std::make_shared<Connections>();
  if (config.on_serving) config.on_serving(state);

  while (!stop.stop_requested()) {
    auto accepted = (*listener)->accept(Clock::now() + kStopPoll);
    if (!accepted) {
      // A failure that concerns one connection, or a passing shortage, is not the end
      // of the listener; anything else is.
      if (!platform::is_transient_accept_error(accepted.error())) break;
      if (platform::is_resource_shortage(accepted.error())) std::this_thread::sleep_for(kShortageBackoff);
      continue;
    }
    if (*accepted == nullptr) continue;
    if (connections->size() >= config.limits.max_connections && !connections->make_room()) {
      continue;  // every connection is busy with a request: this one is closed unanswered
    }
    auto slot = connections->add(std::move(*accepted));
    // Detached: it ends with its connection, which the deadlines bound. It holds the
    // agent state, the connection list and its own slot alive until then.
    start_thread_or_die("agent request", serve_connection, state, connections, slot, config.limits).detach();
  }
  // A stop ends every connection and waits for their threads. When the listener itself
  // failed, requests already admitted still finish on their own threads.
  if (stop.stop_requested()) connections->end_all_and_wait();
}

}  // namespace tt::agent
