#pragma once
// Pairing a site origin with the agent: the Yes/No box on the PC, the bearer token the
// page gets once, the SHA-256 of it that the agent keeps (in memory and in
// agent-pairings.json), and the token check before every feature request.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/agent/http_connection.hpp"
#include "tt/agent/replies.hpp"
#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"

namespace tt::agent {

struct AgentState;

inline constexpr std::string_view kPairingsFileName = "agent-pairings.json";
inline constexpr std::string_view kPairingPromptBusy = "A pairing prompt is already open on this PC";
inline constexpr std::string_view kPairingDeclined = "Pairing was declined on the PC";

// One paired origin and the SHA-256 of its token.
struct Pairing {
  std::string origin;
  std::string token_sha256;  // 64 lowercase hexadecimal digits
  bool operator==(const Pairing&) const = default;
};

// What the agent knows of its pairing file besides the pairings it took from it. A file
// that could not be read, or does not hold a list, may hold pairings that nobody should
// lose: it is read again, or kept aside, before the next list is written over it.
struct PairingsFile {
  enum class State {
    read,        // missing, blank, or a list: the pairings are what it holds
    unreadable,  // `error` kept it from being read: read again before the pairings are used
    invalid,     // not a list of pairings (`problem` says why): kept aside before the next save
    set_aside,   // not the program's own: set aside unread (`problem` says where); the next save says so
  };
  State state = State::read;
  platform::WinError error{};
  std::string problem;
};

struct LoadedPairings {
  std::vector<Pairing> pairings;  // empty unless the file was read
  PairingsFile file;
};

// The stored pairings: a strict list, or none at all when the file is missing, blank,
// cannot be read, is not UTF-8 or is not a strict list of pairings; which of these it was
// comes back beside them. The file is never repaired or rewritten here.
LoadedPairings load_pairings(platform::FileSystem& files, const platform::Crypto& crypto,
                             const std::filesystem::path& path);
// The list as the file holds it: pretty-printed, "[]" when empty.
std::string pairings_text(const std::vector<Pairing>& pairings);

struct PairingsSaved {
  // When the file held no list of pairings and was first kept aside under a new name:
  // a sentence for the user saying so.
  std::optional<std::string> notice;
};
// Writes the list through the crash-safe writer, creating the folder first, and first
// keeps aside a file that held no list of pairings. The failure is the system's
// description of the error. Callers hold the pairings lock.
Result<PairingsSaved> save_pairings(AgentState& state, const std::vector<Pairing>& pairings);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(const platform::Crypto& crypto, std::string_view bytes);

// The text of the pairing box for this origin.
std::string pairing_prompt(std::string_view origin);

// Whether the request carries "Authorization: Bearer <token>" with a token paired with
// exactly this origin. A pairing file that could not be read is tried again first;
// while it still cannot be, no token passes.
bool is_paired_request(AgentState& state, std::string_view origin, std::span<const Header> headers);
// /v1/pair: the box, then a new token that replaces any earlier one of the origin. While
// the pairing file cannot be read, it fails before the box; when the file held no list,
// the reply's "message" says where it was kept.
AgentReply pair_origin(AgentState& state, std::string_view origin);
// /v1/unpair: forgets every pairing of the origin; fails while the pairing file cannot
// be read.
AgentReply unpair_origin(AgentState& state, std::string_view origin);

}  // namespace tt::agent

namespace tt::json {
template <>
struct Record<agent::Pairing> {
  static constexpr std::string_view name = "Pairing";
  static constexpr auto fields = std::make_tuple(required("origin", &agent::Pairing::origin),
                                                 required("token_sha256", &agent::Pairing::token_sha256));
  static constexpr bool array_form = true;
};
}  // namespace tt::json
