// The tunnel's key pair from a known random source (RFC 7748's test keys) and from the
// real one, and the slot that keeps its private key.

#include <gtest/gtest.h>

#include <deque>

#include "tt/platform/platform.hpp"
#include "tt/tunnel/key_slot.hpp"

namespace tt::tunnel {
namespace {

std::array<std::uint8_t, 32> from_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// The native cryptography with a random source that hands out given bytes, or fails.
class ScriptedRandom final : public platform::Crypto {
 public:
  explicit ScriptedRandom(const platform::Crypto& real) : real_(real) {}
  mutable std::deque<platform::SysResult<std::array<std::uint8_t, 32>>> draws;

  platform::Sha256Digest sha256(std::string_view bytes) const override { return real_.sha256(bytes); }
  std::string base64(std::span<const std::uint8_t> bytes) const override { return real_.base64(bytes); }
  std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) const override {
    return real_.base64_decode(text);
  }
  platform::SysResult<void> random_bytes(std::span<std::uint8_t> out) const override {
    auto draw = draws.front();
    draws.pop_front();
    if (!draw) return platform::sys_fail(draw.error());
    std::copy(draw->begin(), draw->end(), out.begin());
    return {};
  }
  platform::SysResult<platform::X25519Bytes> x25519_public_key(const platform::X25519Bytes& scalar) const override {
    return real_.x25519_public_key(scalar);
  }

 private:
  const platform::Crypto& real_;
};

class KeyPair : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto probe = native->platform().crypto.x25519_public_key({});
    if (!probe && probe.error() == platform::err::not_supported) {
      GTEST_SKIP() << "this system's cryptography has no curve25519 (Wine's bcrypt has no ECDH on it)";
    }
  }
  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
  platform::WindowsErrorTexts errors;
  KeySlot slot;
};

TEST_F(KeyPair, TheRfc7748KeysGiveTheirPublicKeysAndKeepTheBytesAsDrawn) {
  ScriptedRandom crypto(native->platform().crypto);
  struct Case {
    std::string_view drawn, private_text, public_text;
  };
  const Case cases[] = {
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=", "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="},
  };
  for (const Case& c : cases) {
    crypto.draws.push_back(from_hex(c.drawn));
    EXPECT_EQ(generate_key_pair(crypto, errors, slot), std::string(c.public_text));
    // Unclamped: the first key's first byte 0x77 would be 0x70 after clamping.
    EXPECT_EQ(slot.copy(), std::string(c.private_text));
  }
}

TEST_F(KeyPair, EachKeyGenerationMakesANewPairAndOnlyTheLastPrivateKeyIsKept) {
  const auto first = generate_key_pair(native->platform().crypto, errors, slot);
  ASSERT_TRUE(first) << first.error();
  const auto first_private = slot.copy();
  const auto second = generate_key_pair(native->platform().crypto, errors, slot);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_NE(slot.copy(), first_private);
  for (const std::string& key : {*first, *second, *slot.copy()}) {
    EXPECT_EQ(key.size(), 44u);
    EXPECT_TRUE(key.ends_with("=") && !key.ends_with("=="));
  }
}

TEST(KeyPairWithoutRandom, NoRandomBytesIsTheSourcesErrorAndTheSlotKeepsItsKey) {
  const auto native = platform::make_native_platform();
  ScriptedRandom crypto(native->platform().crypto);
  platform::WindowsErrorTexts errors;
  KeySlot slot;
  slot.replace("earlier");
  crypto.draws.push_back(platform::sys_fail(platform::err::gen_failure));
  EXPECT_EQ(generate_key_pair(crypto, errors, slot),
            fail("A device attached to the system is not functioning. (os error 31)"));
  EXPECT_EQ(slot.copy(), "earlier");
}

TEST(KeySlotState, StartsEmptyIsReplacedAndEmptied) {
  KeySlot slot;
  EXPECT_EQ(slot.copy(), std::nullopt);
  slot.replace("one");
  slot.replace("two");
  EXPECT_EQ(slot.copy(), "two");
  slot.clear();
  EXPECT_EQ(slot.copy(), std::nullopt);
}

}  // namespace
}  // namespace tt::tunnel
