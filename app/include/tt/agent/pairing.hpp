#pragma once
// Pairing a site origin with the agent: the Yes/No box on the PC, the bearer token the
// page gets once, the SHA-256 of it that the agent keeps (in memory and in
// agent-pairings.json), and the token check before every feature request.

#include <filesystem>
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

// The stored pairings. A file that is missing, unreadable, not UTF-8 or not a strict
// list of pairings gives no pairings at all; it is never repaired or rewritten here.
std::vector<Pairing> load_pairings(platform::FileSystem& files, const std::filesystem::path& path);
// The list as the file holds it: pretty-printed, "[]" when empty.
std::string pairings_text(const std::vector<Pairing>& pairings);
// Writes the list through the crash-safe writer, creating the folder first. The failure
// is the system's description of the error. Callers hold the pairings lock.
Result<void> save_pairings(AgentState& state, const std::vector<Pairing>& pairings);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(const platform::Crypto& crypto, std::string_view bytes);

// The text of the pairing box for this origin.
std::string pairing_prompt(std::string_view origin);

// Whether the request carries "Authorization: Bearer <token>" with a token paired with
// exactly this origin.
bool is_paired_request(AgentState& state, std::string_view origin, std::span<const Header> headers);
// /v1/pair: the box, then a new token that replaces any earlier one of the origin.
AgentReply pair_origin(AgentState& state, std::string_view origin);
// /v1/unpair: forgets every pairing of the origin.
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
