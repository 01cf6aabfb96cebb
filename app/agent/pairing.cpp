#include "tt/agent/pairing.hpp"

#include <fmt/format.h>

#include <array>

#include "tt/agent/agent.hpp"
#include "tt/consent/confirm.hpp"
#include "tt/files/atomic_file.hpp"
#include "tt/platform/crypto.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::agent {
namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr std::size_t kTokenBytes = 32;

// {"token":"<token>"}, written straight into one buffer of its final size: the token
// is hexadecimal, so nothing needs escaping, and no copy is left in a buffer that grew.
AgentReply token_reply(std::string_view token) {
  constexpr std::string_view kOpen = R"({"token":")";
  constexpr std::string_view kClose = R"("})";
  AgentReply reply{200, {}, true};
  reply.body.reserve(kOpen.size() + token.size() + kClose.size());
  reply.body.append(kOpen).append(token).append(kClose);
  return reply;
}

void forget_origin(std::vector<Pairing>& pairings, std::string_view origin) {
  std::erase_if(pairings, [&](const Pairing& p) { return p.origin == origin; });
}

}  // namespace

std::vector<Pairing> load_pairings(platform::FileSystem& files, const std::filesystem::path& path) {
  const tweaks::DataFile file = tweaks::read_data_file(files, path);
  const std::string* bytes = std::get_if<std::string>(&file);
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  auto list = json::from_text<std::vector<Pairing>>(*bytes);
  if (!list) return {};
  return std::move(*list);
}

std::string pairings_text(const std::vector<Pairing>& pairings) { return json::to_pretty(pairings); }

Result<void> save_pairings(AgentState& state, const std::vector<Pairing>& pairings) {
  platform::Platform& p = state.platform;
  if (auto made = p.files.create_protected_directories(state.pairings_path.parent_path()); !made) {
    return fail(platform::os_error_text(p.errors, made.error()));
  }
  if (auto written = files::write_file_atomically(p.files, state.pairings_path, pairings_text(pairings)); !written) {
    return fail(platform::os_error_text(p.errors, written.error().error));
  }
  return {};
}

std::string sha256_hex(const platform::Crypto& crypto, std::string_view bytes) {
  return text::to_hex(crypto.sha256(bytes));
}

std::string pairing_prompt(std::string_view origin) {
  return fmt::format(
      "Allow {} to use Tarnvik Rereva on this PC?\n\nThe site can then ask to apply or restore Windows settings. "
      "You will still approve every change in a prompt like this one.\n\nOnly click Yes if you opened Tarnvik "
      "Rereva yourself.",
      origin);
}

bool is_paired_request(AgentState& state, std::string_view origin, std::span<const Header> headers) {
  const auto authorization = find_header(headers, "Authorization");
  if (!authorization || !authorization->starts_with(kBearer)) return false;
  const std::string_view token = text::trim(authorization->substr(kBearer.size()));
  const std::string digest = sha256_hex(state.platform.crypto, token);
  std::lock_guard lock(state.pairings_lock);
  for (const Pairing& p : state.pairings) {
    if (p.origin == origin && text::constant_time_equal(p.token_sha256, digest)) return true;
  }
  return false;
}

AgentReply pair_origin(AgentState& state, std::string_view origin) {
  auto prompt = state.prompt_lock.try_take();
  if (!prompt.owns_lock()) return json_error_body(429, kPairingPromptBusy);
  if (!consent::confirm_dialog(state.platform.boxes, pairing_prompt(origin))) {
    return json_error_body(403, kPairingDeclined);
  }

  // The token is kept nowhere: the drawn bytes and its text are wiped on every way out,
  // and the reply that carries it is wiped once sent.
  struct Secret {
    std::array<std::uint8_t, kTokenBytes> bytes{};
    std::string token;
    ~Secret() {
      platform::wipe(bytes);
      platform::wipe(token);
    }
  } secret;
  if (auto drawn = state.platform.crypto.random_bytes(secret.bytes); !drawn) {
    return json_error_body(500, platform::os_error_text(state.platform.errors, drawn.error()));
  }
  secret.token = text::to_hex(secret.bytes);

  std::lock_guard lock(state.pairings_lock);
  forget_origin(state.pairings, origin);
  state.pairings.push_back({std::string(origin), sha256_hex(state.platform.crypto, secret.token)});
  // The list in memory keeps the new digest even when the file cannot be written: the
  // page got no token then, so the digest matches nothing anybody holds.
  if (auto saved = save_pairings(state, state.pairings); !saved) {
    return json_error_body(500, fmt::format("Couldn't save the pairing: {}", saved.error()));
  }
  return token_reply(secret.token);
}

AgentReply unpair_origin(AgentState& state, std::string_view origin) {
  std::lock_guard lock(state.pairings_lock);
  forget_origin(state.pairings, origin);
  if (auto saved = save_pairings(state, state.pairings); !saved) return json_error_body(500, saved.error());
  return agent_reply_true();
}

}  // namespace tt::agent
