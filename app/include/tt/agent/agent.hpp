#pragma once
// The local agent: an HTTP/1.1 server on 127.0.0.1 through which the paired site, open
// in a browser on this PC, uses the program's features. This header holds the state
// every request shares, the request checks, and the server thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "tt/agent/http_connection.hpp"
#include "tt/agent/pairing.hpp"
#include "tt/agent/replies.hpp"
#include "tt/agent/routes.hpp"
#include "tt/consent/prompt_lock.hpp"
#include "tt/platform/platform.hpp"
#include "tt/tweaks/backup.hpp"

namespace tt::agent {

inline constexpr std::uint16_t kAgentPort = 47615;
inline constexpr std::size_t kMaxInFlight = 8;
inline constexpr std::size_t kBodyLimit = 65536;
inline constexpr int kListenBacklog = 128;

// Shared by the server and every request; lives while any of them holds it.
struct AgentState {
  AgentState(platform::Platform& platform, std::vector<std::string> origins, std::filesystem::path pairings_file_path,
             std::shared_ptr<tweaks::BackupStore> store, LoadedPairings loaded, std::uint16_t port,
             RouteTable route_table);

  platform::Platform& platform;
  const std::uint16_t port;
  const std::vector<std::string> allowed_origins;
  const std::filesystem::path pairings_path;
  const std::shared_ptr<tweaks::BackupStore> backup_store;
  // "127.0.0.1:<port>" and "localhost:<port>": the only Host values answered, so a
  // foreign name that resolves to this PC (DNS rebinding) reaches nothing.
  const std::array<std::string, 2> expected_hosts;
  const RouteTable routes;

  std::mutex pairings_lock;
  std::vector<Pairing> pairings;  // guarded by pairings_lock, in insertion order
  PairingsFile pairings_file;     // guarded by pairings_lock
  std::atomic<std::size_t> in_flight{0};
  // Tried, never waited for: at most one agent-initiated Yes/No box at a time. Taken
  // before the pairings lock whenever both are held.
  consent::PromptLock prompt_lock;
};

// The origin without a leading "https://", then without a leading "http://".
std::string_view site_label(std::string_view origin);

// Runs the checks and the route for one admitted request and gives the one reply to send.
WireReply handle_agent_request(AgentState& state, AgentRequest& request);

// The plain-text refusals, without CORS headers so no page can read them.
WireReply forbidden_reply();
WireReply busy_reply();

struct AgentConfig {
  std::vector<std::string> allowed_origins;
  std::shared_ptr<tweaks::BackupStore> backup_store;
  std::uint16_t port = kAgentPort;  // 0: a free port the system picks (tests)
  ConnectionLimits limits;
  RouteTable routes = agent_routes();
  // Given the state once the agent serves (tests reach the port and counters through it).
  std::function<void(const std::shared_ptr<AgentState>&)> on_serving;
};

// The server thread's body. Returns when its listener cannot be created (the port is
// taken: the program runs on without the agent), when the listening socket itself
// fails, or when `stop` is requested; on a stop it first ends every connection and waits
// for their threads.
void run_agent_server(platform::Platform& platform, AgentConfig config, std::stop_token stop = {});

}  // namespace tt::agent
