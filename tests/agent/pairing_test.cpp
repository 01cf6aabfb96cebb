// Pairing a site, its token, and the pairing file: loading, saving, and what the token
// check accepts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <regex>
#include <thread>

#include "support/memory_files.hpp"
#include "support/test_platform.hpp"
#include "tt/agent/agent.hpp"
#include "tt/text/text.hpp"

namespace tt::testing {
namespace {

const NumberedRandom random;

constexpr std::string_view kSite = "https://site.test";
constexpr std::string_view kTwin = "https://www.site.test";
constexpr std::string_view kThird = "https://third.test";
// SHA-256 of the text "abc" (FIPS 180-4's first example).
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The agent's state as its start leaves it, with what it loaded from the pairing file.
std::shared_ptr<agent::AgentState> start_state(TestPlatform& tp, agent::LoadedPairings loaded) {
  return std::make_shared<agent::AgentState>(tp.platform, std::vector<std::string>{std::string(kSite), std::string(kTwin)},
                                             tp.data_dir() / "agent-pairings.json",
                                             std::make_shared<tweaks::BackupStore>(tp.data_dir() / "backup.json"),
                                             std::move(loaded), 47999, agent::agent_routes());
}

std::shared_ptr<agent::AgentState> make_state(TestPlatform& tp, std::vector<agent::Pairing> pairings = {}) {
  return start_state(tp, {std::move(pairings), {}});
}

std::vector<agent::Header> bearer(std::string_view token, std::string_view name = "Authorization",
                                  std::string_view scheme = "Bearer ") {
  return {{std::string(name), fmt::format("{}{}", scheme, token)}};
}

std::string token_of(const agent::AgentReply& reply) {
  auto doc = json::read_document(reply.body);
  if (!doc || doc->find("token") == nullptr) return {};
  return doc->find("token")->text;
}

TEST(PairingFileTest, LoadsOnlyAStrictListAndNeverTouchesTheFile) {
  using State = agent::PairingsFile::State;
  const std::string digest(kAbcDigest);
  const agent::Pairing site{std::string(kSite), digest};
  const std::string one_record = fmt::format(R"([["{}","{}"]])", kSite, digest);
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no file
    std::vector<agent::Pairing> expected;
    State state = State::read;
    platform::WinError read_fault = 0;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}},
      {"empty file", "", {}},
      {"blank file", " \r\n\t", {}},
      {"empty list", "[]", {}},
      {"an object", fmt::format(R"({{"origin":"{}","token_sha256":"{}"}})", kSite, digest), {}, State::invalid},
      {"one record", fmt::format(" \n[{{\"origin\":\"{}\",\"token_sha256\":\"{}\"}}]\n ", kSite, digest), {site}},
      {"a two-element array record", one_record, {site}},
      {"an extra key", fmt::format(R"([{{"origin":"{}","note":1,"token_sha256":"{}"}}])", kSite, digest), {site}},
      {"one record without its digest",
       fmt::format(R"([{{"origin":"{}","token_sha256":"{}"}},{{"origin":"{}"}}])", kSite, digest, kTwin), {},
       State::invalid},
      {"a key given twice",
       fmt::format(R"([{{"origin":"{}","origin":"{}","token_sha256":"{}"}}])", kSite, kTwin, digest), {},
       State::invalid},
      {"a number for the origin", fmt::format(R"([{{"origin":1,"token_sha256":"{}"}}])", digest), {}, State::invalid},
      {"text after the list", fmt::format(R"([["{}","{}"]] x)", kSite, digest), {}, State::invalid},
      {"a three-element array", fmt::format(R"([["{}","{}","x"]])", kSite, digest), {}, State::invalid},
      {"not UTF-8", fmt::format("[[\"{}\xFF\",\"{}\"]]", kSite, digest), {}, State::invalid},
      {"held by another program", one_record, {}, State::unreadable, platform::err::sharing_violation},
      {"denied", one_record, {}, State::unreadable, platform::err::access_denied},
      {"no data folder", std::nullopt, {}, State::read, platform::err::path_not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    const std::filesystem::path path = "/data/agent-pairings.json";
    if (c.file) files.put(path, *c.file);
    if (c.read_fault != 0) files.fail(MemoryFileSystem::Op::read, path, c.read_fault);
    const agent::LoadedPairings loaded = agent::load_pairings(files, random, path);
    EXPECT_EQ(loaded.pairings, c.expected);
    EXPECT_EQ(loaded.file.state, c.state);
    if (c.state == State::unreadable) {
      EXPECT_EQ(loaded.file.error, c.read_fault);
    }
    EXPECT_EQ(loaded.file.problem.empty(), c.state != State::invalid) << loaded.file.problem;
    EXPECT_EQ(files.get(path), c.file);
    EXPECT_TRUE(files.log().empty());
  }
}

TEST(PairingFileTest, AFileThatCannotBeReadIsReadAgainAndNeverWrittenOver) {
  MemoryFileSystem files;
  TestPlatform tp({.files = &files});
  const std::filesystem::path path = tp.data_dir() / "agent-pairings.json";
  const std::string site_token(64, 'a');
  const std::string twin_token(64, 'b');
  const std::string stored =
      agent::pairings_text({{std::string(kSite), agent::sha256_hex(tp.platform.crypto, site_token)},
                            {std::string(kTwin), agent::sha256_hex(tp.platform.crypto, twin_token)}});
  files.put(path, stored);
  // Another program holds the file when the agent starts, and for a while after.
  files.fail(MemoryFileSystem::Op::read, path, platform::err::sharing_violation);
  auto state = start_state(tp, agent::load_pairings(files, random, path));
  tp.boxes.answer(platform::box::yes);

  const std::string held =
      R"j({"error":"Couldn't read agent-pairings.json: The process cannot access the file because it is being used )j"
      R"j(by another process. (os error 32)"})j";
  const agent::AgentReply refused = agent::pair_origin(*state, kThird);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, held);
  EXPECT_TRUE(tp.boxes.shown().empty()) << "nobody is asked for a pairing that cannot be kept";
  const agent::AgentReply unpaired = agent::unpair_origin(*state, kTwin);
  EXPECT_EQ(unpaired.status, 500);
  EXPECT_EQ(unpaired.body, held);
  EXPECT_FALSE(agent::is_paired_request(*state, kSite, bearer(site_token)));
  EXPECT_EQ(files.get(path), stored);
  EXPECT_TRUE(files.log().empty());

  // Once it reads, its pairings count again without a restart, and the next pairing
  // adds to them.
  files.heal();
  EXPECT_TRUE(agent::is_paired_request(*state, kSite, bearer(site_token)));
  const agent::AgentReply paired = agent::pair_origin(*state, kThird);
  ASSERT_EQ(paired.status, 200) << paired.body;
  EXPECT_EQ(paired.body, fmt::format(R"({{"token":"{}"}})", token_of(paired)));
  std::vector<std::string> origins;
  for (const agent::Pairing& p : agent::load_pairings(files, random, path).pairings) origins.push_back(p.origin);
  EXPECT_EQ(origins, (std::vector<std::string>{std::string(kSite), std::string(kTwin), std::string(kThird)}));
  EXPECT_TRUE(agent::is_paired_request(*state, kTwin, bearer(twin_token)));
  EXPECT_TRUE(agent::is_paired_request(*state, kThird, bearer(token_of(paired))));
}

TEST(PairingFileTest, AFileThatHoldsNoListIsKeptAsideUnderAFreeNameBeforeANewOneIsWritten) {
  const std::string damaged = R"([{"origin":"https://site.test"}])";
  const std::string problem = "missing field `token_sha256` at line 1 column 31";
  const auto kept_as = [&](std::string_view aside) {
    return fmt::format(
        "agent-pairings.json wasn't a list of paired sites ({}). It was kept as {} and a new list was started: sites "
        "paired before must pair again.",
        problem, aside);
  };
  struct Case {
    std::string name;
    bool older_aside = false;  // a file kept aside before is there
    std::optional<MemoryFileSystem::Op> fault;
    std::string fault_at;  // the file name the fault is on
    std::uint16_t status;
    std::string message;                // the reply's message or error
    std::optional<std::string> aside;   // the name the damaged file was kept under
  };
  const std::vector<Case> cases = {
      {"kept aside", false, std::nullopt, "", 200, kept_as("agent-pairings.json.invalid"),
       "agent-pairings.json.invalid"},
      {"beside one kept before", true, std::nullopt, "", 200, kept_as("agent-pairings.json.invalid-2"),
       "agent-pairings.json.invalid-2"},
      {"that cannot be moved", false, MemoryFileSystem::Op::rename, "agent-pairings.json", 500,
       "Couldn't save the pairing: agent-pairings.json isn't a list of paired sites and couldn't be kept aside: "
       "Access is denied. (os error 5)",
       std::nullopt},
      {"then the new list cannot be written", false, MemoryFileSystem::Op::write, "agent-pairings.json.tmp", 500,
       "Couldn't save the pairing: Access is denied. (os error 5) " + kept_as("agent-pairings.json.invalid"),
       "agent-pairings.json.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    TestPlatform tp({.files = &files});
    const std::filesystem::path path = tp.data_dir() / "agent-pairings.json";
    files.put(path, damaged);
    if (c.older_aside) files.put(tp.data_dir() / "agent-pairings.json.invalid", "older");
    if (c.fault) files.fail(*c.fault, tp.data_dir() / c.fault_at, platform::err::access_denied);
    auto state = start_state(tp, agent::load_pairings(files, random, path));
    EXPECT_TRUE(state->pairings.empty());
    tp.boxes.answer(platform::box::yes);

    const agent::AgentReply reply = agent::pair_origin(*state, kSite);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      const std::string token = token_of(reply);
      EXPECT_EQ(reply.body, fmt::format(R"({{"token":"{}","message":{}}})", token, json::to_compact(c.message)));
      EXPECT_EQ(agent::load_pairings(files, random, path).pairings,
                (std::vector<agent::Pairing>{{std::string(kSite), agent::sha256_hex(tp.platform.crypto, token)}}));
    } else {
      EXPECT_EQ(reply.body, fmt::format(R"({{"error":{}}})", json::to_compact(c.message)));
    }
    // The damaged file is where the message says, or where it was.
    if (c.aside) {
      EXPECT_EQ(files.get(tp.data_dir() / *c.aside), damaged);
    } else {
      EXPECT_EQ(files.get(path), damaged);
    }
    if (c.older_aside) {
      EXPECT_EQ(files.get(tp.data_dir() / "agent-pairings.json.invalid"), "older");
    }
  }
}

TEST(PairingTest, PairingWritesTheDigestOfANewTokenToAFreshDataFolder) {
  TestPlatform tp;
  EXPECT_EQ(agent::sha256_hex(tp.platform.crypto, "abc"), kAbcDigest);
  tp.boxes.answer(platform::box::yes);
  auto state = make_state(tp);

  const agent::AgentReply reply = agent::pair_origin(*state, kSite);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string token = token_of(reply);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(reply.body, fmt::format(R"({{"token":"{}"}})", token));

  const auto shown = tp.boxes.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            "Allow https://site.test to use Tarnvik Rereva on this PC?\n\nThe site can then ask to apply or restore "
            "Windows settings. You will still approve every change in a prompt like this one.\n\nOnly click Yes if "
            "you opened Tarnvik Rereva yourself.");

  std::ifstream in(tp.data_dir() / "agent-pairings.json", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, fmt::format("[\n  {{\n    \"origin\": \"https://site.test\",\n    \"token_sha256\": \"{}\"\n  }}\n]",
                              agent::sha256_hex(tp.platform.crypto, token)));
  EXPECT_FALSE(std::filesystem::exists(tp.data_dir() / "agent-pairings.json.tmp"));
  EXPECT_TRUE(agent::is_paired_request(*state, kSite, bearer(token)));
}

// A connection that hands out one request's bytes and keeps what the agent writes.
class RecordingConnection final : public platform::TcpConnection {
 public:
  explicit RecordingConnection(std::string input) : input_(std::move(input)) {}
  platform::SysResult<std::size_t> read_some(std::span<char> into, platform::Deadline) override {
    const std::size_t n = input_.copy(into.data(), into.size());
    input_.erase(0, n);
    return n;
  }
  platform::SysResult<void> write_all(std::string_view bytes, platform::Deadline) override {
    written.append(bytes);
    return {};
  }
  void interrupt() override {}

  std::string written;

 private:
  std::string input_;
};

TEST(PairingTest, TheReplyThatCarriesTheTokenIsWipedOnceSent) {
  TestPlatform tp;
  tp.boxes.answer(platform::box::yes);
  auto state = make_state(tp);
  RecordingConnection socket(fmt::format("POST /v1/pair HTTP/1.1\r\nHost: 127.0.0.1:47999\r\nOrigin: {}\r\n"
                                         "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n",
                                         kSite));
  agent::HttpConnection http(socket, {});
  auto request = http.next_request();
  ASSERT_TRUE(request);
  agent::WireReply reply = agent::handle_agent_request(*state, *request);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.secret);
  const std::string body = reply.body;  // the test's own copy, to compare with
  EXPECT_TRUE(agent::is_paired_request(*state, kSite, bearer(token_of({reply.status, body}))));

  // The buffer the route handed over is the one sent, and it holds only zeros after.
  const char* handed_over = reply.body.data();
  EXPECT_TRUE(http.send(std::move(reply)));
  EXPECT_TRUE(socket.written.ends_with("\r\n\r\n" + body)) << socket.written;
  EXPECT_EQ(std::string_view(handed_over, body.size()), std::string(body.size(), '\0'));
}

TEST(PairingTest, PairingAgainReplacesTheTokenAndUnpairingLeavesAnEmptyList) {
  TestPlatform tp;
  tp.boxes.answer(platform::box::yes);
  tp.boxes.answer(platform::box::yes);
  auto state = make_state(tp);
  const std::string first = token_of(agent::pair_origin(*state, kSite));
  const std::string second = token_of(agent::pair_origin(*state, kSite));
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_FALSE(agent::is_paired_request(*state, kSite, bearer(first)));
  EXPECT_TRUE(agent::is_paired_request(*state, kSite, bearer(second)));
  EXPECT_EQ(agent::load_pairings(tp.platform.files, tp.platform.crypto, state->pairings_path).pairings.size(), 1u);

  const agent::AgentReply unpaired = agent::unpair_origin(*state, kSite);
  EXPECT_EQ(unpaired.status, 200);
  EXPECT_EQ(unpaired.body, "true");
  EXPECT_FALSE(agent::is_paired_request(*state, kSite, bearer(second)));
  EXPECT_EQ(*tp.platform.files.read_file(state->pairings_path), "[]");
}

TEST(PairingTest, ADeclinedOrFailedBoxChangesNothing) {
  for (const int answer : {platform::box::no, platform::box::failed}) {
    SCOPED_TRACE(answer == platform::box::no ? "declined" : "failed");
    TestPlatform tp;
    tp.boxes.answer(answer);
    auto state = make_state(tp);
    const agent::AgentReply reply = agent::pair_origin(*state, kSite);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, R"({"error":"Pairing was declined on the PC"})");
    EXPECT_TRUE(state->pairings.empty());
    EXPECT_FALSE(std::filesystem::exists(tp.data_dir()));
  }
}


TEST(PairingTest, ASecondPairingWhileTheBoxIsOpenIsRefusedAtOnce) {
  testing::HeldMessageBoxes boxes;
  TestPlatform tp({.boxes = &boxes});
  auto state = make_state(tp);
  agent::AgentReply first;
  std::thread pairing([&] { first = agent::pair_origin(*state, kSite); });
  ASSERT_TRUE(boxes.wait_open());

  const agent::AgentReply second = agent::pair_origin(*state, kTwin);
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.body, R"({"error":"A pairing prompt is already open on this PC"})");
  // The other prompting features are refused alike while the box is open.
  EXPECT_FALSE(state->prompt_lock.try_take().owns_lock());

  boxes.answer(platform::box::yes);
  pairing.join();
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(state->prompt_lock.try_take().owns_lock());
}

TEST(PairingTest, ASaveFailureIsReportedAndMemoryKeepsTheChange) {
  MemoryFileSystem files;
  TestPlatform tp({.files = &files});
  tp.boxes.answer(platform::box::yes);
  files.put(tp.data_dir() / "agent-pairings.json", "[]");
  auto state = make_state(tp, {{std::string(kSite), std::string(kAbcDigest)}});
  files.fail(MemoryFileSystem::Op::replace, state->pairings_path, platform::err::access_denied);

  const agent::AgentReply reply = agent::pair_origin(*state, kSite);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"j({"error":"Couldn't save the pairing: Access is denied. (os error 5)"})j");
  ASSERT_EQ(state->pairings.size(), 1u);
  EXPECT_NE(state->pairings[0].token_sha256, kAbcDigest);
  EXPECT_EQ(files.get(state->pairings_path), "[]");

  const agent::AgentReply unpaired = agent::unpair_origin(*state, kSite);
  EXPECT_EQ(unpaired.status, 500);
  EXPECT_EQ(unpaired.body, R"j({"error":"Access is denied. (os error 5)"})j");
  EXPECT_TRUE(state->pairings.empty());
}

// The system's crypto, with a random source that fails.
class NoRandom final : public platform::Crypto {
 public:
  explicit NoRandom(const platform::Crypto& real) : real_(real) {}
  platform::Sha256Digest sha256(std::string_view bytes) const override { return real_.sha256(bytes); }
  std::string base64(std::span<const std::uint8_t> bytes) const override { return real_.base64(bytes); }
  std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) const override {
    return real_.base64_decode(text);
  }
  platform::SysResult<void> random_bytes(std::span<std::uint8_t>) const override {
    return platform::sys_fail(platform::err::gen_failure);
  }
  platform::SysResult<platform::X25519Bytes> x25519_public_key(const platform::X25519Bytes& scalar) const override {
    return real_.x25519_public_key(scalar);
  }

 private:
  const platform::Crypto& real_;
};

TEST(PairingTest, ARandomSourceFailureIsAnErrorAndPairsNothing) {
  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
  NoRandom crypto(native->platform().crypto);
  TestPlatform tp({.crypto = &crypto});
  tp.boxes.answer(platform::box::yes);
  auto state = make_state(tp);
  const agent::AgentReply reply = agent::pair_origin(*state, kSite);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"j({"error":"A device attached to the system is not functioning. (os error 31)"})j");
  EXPECT_TRUE(state->pairings.empty());
  EXPECT_FALSE(std::filesystem::exists(tp.data_dir()));
}

TEST(TokenCheckTest, OnlyTheExactSchemeAndTokenOfThisOriginPass) {
  TestPlatform tp;
  const std::string token(64, 'a');
  auto state = make_state(tp, {{std::string(kSite), agent::sha256_hex(tp.platform.crypto, token)}});
  std::string upper(64, 'A');
  struct Case {
    std::string name;
    std::vector<agent::Header> headers;
    std::string_view origin;
    bool paired;
  };
  const std::vector<Case> cases = {
      {"the token", bearer(token), kSite, true},
      {"blanks after it", bearer(token + "  "), kSite, true},
      {"header name in small letters", bearer(token, "authorization"), kSite, true},
      {"no header", {}, kSite, false},
      {"scheme in small letters", bearer(token, "Authorization", "bearer "), kSite, false},
      {"scheme alone", {{"Authorization", "Bearer"}}, kSite, false},
      {"token in capitals", bearer(upper), kSite, false},
      {"a blank inside", bearer(token.substr(0, 10) + " " + token.substr(10)), kSite, false},
      {"another origin", bearer(token), kTwin, false},
      {"a prefix of the token", bearer(token.substr(0, 63)), kSite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agent::is_paired_request(*state, c.origin, c.headers), c.paired);
  }
}

TEST(TokenCheckTest, DigestsCompareByLengthAndEveryByte) {
  EXPECT_TRUE(text::constant_time_equal(kAbcDigest, kAbcDigest));
  EXPECT_FALSE(text::constant_time_equal(kAbcDigest, kAbcDigest.substr(1)));
  std::string last(kAbcDigest);
  last.back() = 'e';
  EXPECT_FALSE(text::constant_time_equal(kAbcDigest, last));
  EXPECT_TRUE(text::constant_time_equal("", ""));
}

TEST(SiteLabelTest, DropsOnlyTheWebSchemes) {
  EXPECT_EQ(agent::site_label("https://site.test:8443"), "site.test:8443");
  EXPECT_EQ(agent::site_label("http://127.0.0.1:8080"), "127.0.0.1:8080");
  EXPECT_EQ(agent::site_label("chrome-extension://abc"), "chrome-extension://abc");
}

}  // namespace
}  // namespace tt::testing
