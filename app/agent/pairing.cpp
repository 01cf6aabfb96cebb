#include "tt/agent/pairing.hpp"

#include <fmt/format.h>

#include <array>

#include "tt/agent/agent.hpp"
#include "tt/consent/confirm.hpp"
#include "tt/platform/crypto.hpp"
#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::agent {
namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr std::size_t kTokenBytes = 32;

// {"token":"<token>"}, with a "message" beside it when there is one, written straight
// into one buffer of its final size: the token is hexadecimal, so nothing needs
// escaping, and no copy is left in a buffer that grew.
AgentReply token_reply(std::string_view token, const std::optional<std::string>& notice) {
  constexpr std::string_view kOpen = R"({"token":")";
  const std::string rest = notice ? fmt::format(R"(","message":{}}})", json::to_compact(*notice)) : R"("})";
  AgentReply reply{200, {}, true};
  reply.body.reserve(kOpen.size() + token.size() + rest.size());
  reply.body.append(kOpen).append(token).append(rest);
  return reply;
}

void forget_origin(std::vector<Pairing>& pairings, std::string_view origin) {
  std::erase_if(pairings, [&](const Pairing& p) { return p.origin == origin; });
}

std::string file_name(const std::filesystem::path& path) { return text::path_to_utf8(path.filename()); }

// With the pairings lock held: reads a file that could not be read before, so that the
// pairings it holds are honoured and never written over. Fails while it still cannot be
// read.
Result<void> read_pairings_if_unread(AgentState& state) {
  if (state.pairings_file.state != PairingsFile::State::unreadable) return {};
  LoadedPairings loaded = load_pairings(state.platform.files, state.platform.crypto, state.pairings_path);
  if (loaded.file.state == PairingsFile::State::unreadable) {
    return fail(fmt::format("Couldn't read {}: {}", file_name(state.pairings_path),
                            platform::os_error_text(state.platform.errors, loaded.file.error)));
  }
  state.pairings = std::move(loaded.pairings);
  state.pairings_file = std::move(loaded.file);
  return {};
}

// "agent-pairings.json.invalid", then "agent-pairings.json.invalid-2", ...
std::filesystem::path invalid_name(const std::filesystem::path& path, std::string_view tag) {
  std::filesystem::path name = path;
  name += tag == "1" ? std::string(".invalid") : fmt::format(".invalid-{}", tag);
  return name;
}

}  // namespace

LoadedPairings load_pairings(platform::FileSystem& files, const platform::Crypto& crypto,
                             const std::filesystem::path& path) {
  const tweaks::DataFile found = tweaks::read_data_file(files, crypto, path);
  if (std::holds_alternative<tweaks::MissingFile>(found)) return {};
  if (const auto* moved = std::get_if<tweaks::SetAside>(&found)) {
    return {{}, {.state = PairingsFile::State::set_aside, .error = {}, .problem = tweaks::set_aside_notice(*moved)}};
  }
  if (const auto* unreadable = std::get_if<tweaks::UnreadableFile>(&found)) {
    return {{}, {.state = PairingsFile::State::unreadable, .error = unreadable->error, .problem = {}}};
  }
  const std::string* bytes = &std::get<std::string>(found);
  // A blank file holds nothing that could be lost.
  if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return {};
  if (!text::is_valid_utf8(*bytes)) {
    return {{}, {.state = PairingsFile::State::invalid, .error = {}, .problem = "it isn't UTF-8 text"}};
  }
  auto list = json::from_text<std::vector<Pairing>>(*bytes);
  if (!list) return {{}, {.state = PairingsFile::State::invalid, .error = {}, .problem = std::move(list.error())}};
  return {std::move(*list), {}};
}

std::string pairings_text(const std::vector<Pairing>& pairings) { return json::to_pretty(pairings); }

Result<PairingsSaved> save_pairings(AgentState& state, const std::vector<Pairing>& pairings) {
  platform::Platform& p = state.platform;
  if (auto made = p.files.create_protected_directories(state.pairings_path.parent_path()); !made) {
    return fail(platform::os_error_text(p.errors, made.error()));
  }
  PairingsSaved saved;
  if (state.pairings_file.state == PairingsFile::State::invalid) {
    // Moved, not copied, to a name nothing has: the new list then never replaces it, nor
    // does it replace a file kept aside before, whatever happens next.
    auto moved = tweaks::rename_to_free_name(
        p.crypto, [&](std::string_view tag) { return invalid_name(state.pairings_path, tag); },
        [&](const std::filesystem::path& to) { return p.files.rename_new(state.pairings_path, to); });
    if (moved) {
      saved.notice = fmt::format(
          "{} wasn't a list of paired sites ({}). It was kept as {} and a new list was started: sites paired "
          "before must pair again.",
          file_name(state.pairings_path), state.pairings_file.problem, file_name(*moved));
    } else if (!platform::is_missing(moved.error())) {
      return fail(fmt::format("{} isn't a list of paired sites and couldn't be kept aside: {}",
                              file_name(state.pairings_path), platform::os_error_text(p.errors, moved.error())));
    }
    state.pairings_file = {};
  } else if (state.pairings_file.state == PairingsFile::State::set_aside) {
    saved.notice = state.pairings_file.problem + ".";
    state.pairings_file = {};
  }
  if (auto written = tweaks::write_data_file(p.files, p.crypto, state.pairings_path, pairings_text(pairings));
      !written) {
    const std::string error = platform::os_error_text(p.errors, written.error().error);
    if (saved.notice) return fail(fmt::format("{} {}", error, *saved.notice));
    return fail(error);
  }
  return saved;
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
  if (!read_pairings_if_unread(state)) return false;
  for (const Pairing& p : state.pairings) {
    if (p.origin == origin && text::constant_time_equal(p.token_sha256, digest)) return true;
  }
  return false;
}

AgentReply pair_origin(AgentState& state, std::string_view origin) {
  auto prompt = state.prompt_lock.try_take();
  if (!prompt.owns_lock()) return json_error_body(429, kPairingPromptBusy);
  // Before the box, so the user is not asked for a pairing that cannot be stored. Once
  // read, the file is never unread again.
  {
    std::lock_guard lock(state.pairings_lock);
    if (auto read = read_pairings_if_unread(state); !read) return json_error_body(500, read.error());
  }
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
  auto saved = save_pairings(state, state.pairings);
  if (!saved) return json_error_body(500, fmt::format("Couldn't save the pairing: {}", saved.error()));
  return token_reply(secret.token, saved->notice);
}

AgentReply unpair_origin(AgentState& state, std::string_view origin) {
  std::lock_guard lock(state.pairings_lock);
  if (auto read = read_pairings_if_unread(state); !read) return json_error_body(500, read.error());
  forget_origin(state.pairings, origin);
  if (auto saved = save_pairings(state, state.pairings); !saved) return json_error_body(500, saved.error());
  return agent_reply_true();
}

}  // namespace tt::agent
