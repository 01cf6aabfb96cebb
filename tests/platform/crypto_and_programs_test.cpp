// The native SHA-256, base64, random bytes and X25519 against published vectors, and
// the Windows command line that hands arguments over one by one.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tt/platform/platform.hpp"
#include "tt/text/text.hpp"

namespace tt::platform {
namespace {

TEST(NativeCrypto, Sha256MatchesKnownVectors) {
  const auto native = make_native_platform();
  const Crypto& crypto = native->platform().crypto;
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_hex(crypto.sha256(c.input)), c.digest) << c.input.substr(0, 20);
}

TEST(NativeCrypto, Base64IsStandardWithPadding) {
  const auto native = make_native_platform();
  const Crypto& crypto = native->platform().crypto;
  const auto b64 = [&](std::string_view s) {
    return crypto.base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg==");
  EXPECT_EQ(b64("fo"), "Zm8=");
  EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(b64("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(b64(std::string(100, 'x')).size(), 136u);  // no line breaks in long output
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(NativeCrypto, Base64DecodingTakesOnlyCanonicalPaddedText) {
  const auto native = make_native_platform();
  const Crypto& crypto = native->platform().crypto;
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  const Case cases[] = {
      {"", bytes_of("")},
      {"Zg==", bytes_of("f")},
      {"Zm8=", bytes_of("fo")},
      {"Zm9vYmFy", bytes_of("foobar")},
      {"+/+/", bytes_of("\xfb\xff\xbf")},
      {"Zh==", std::nullopt},        // bits set past the last byte
      {"Zm9=", std::nullopt},        // the same with one byte of padding
      {"Zg", std::nullopt},          // padding left out
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"=Zg=", std::nullopt},
      {"Zg==Zg==", std::nullopt},    // padding inside
      {" Zg=", std::nullopt},        // blanks and line breaks
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm9vYmFy\n", std::nullopt},
      {"Zm9v YmFy", std::nullopt},
      {"Zm9-YmF_", std::nullopt},    // the URL alphabet
      {"Zm9vYm\xC3\xA9", std::nullopt},
      {std::string("Zm9v\0mFy", 8), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto.base64_decode(c.text), c.bytes) << c.text;
}

TEST(NativeCrypto, RandomBytesFillTheBufferAndNeverRepeat) {
  const auto native = make_native_platform();
  const Crypto& crypto = native->platform().crypto;
  std::vector<std::uint8_t> a(4096), b(4096);
  ASSERT_TRUE(crypto.random_bytes(a));
  ASSERT_TRUE(crypto.random_bytes(b));
  EXPECT_NE(a, b);
  // 4096 zero bytes from a working source are as good as impossible.
  EXPECT_NE(a, std::vector<std::uint8_t>(4096, 0));
  ASSERT_TRUE(crypto.random_bytes({}));
}

X25519Bytes from_hex(std::string_view hex) {
  X25519Bytes out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

TEST(NativeCrypto, X25519PublicKeysMatchTheRfc7748Vectors) {
  const auto native = make_native_platform();
  const Crypto& crypto = native->platform().crypto;
  struct Case {
    std::string_view scalar, public_key;
  };
  const Case cases[] = {
      // Alice's and Bob's keys of RFC 7748, section 6.1: unclamped as given, clamped inside.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (const auto& c : cases) {
    const auto derived = crypto.x25519_public_key(from_hex(c.scalar));
    if (!derived && derived.error() == err::not_supported) {
      GTEST_SKIP() << "this system's cryptography has no curve25519 (Wine's bcrypt has no ECDH on it)";
    }
    ASSERT_TRUE(derived) << c.scalar << ": " << derived.error();
    EXPECT_EQ(*derived, from_hex(c.public_key)) << c.scalar;
  }
}

TEST(Wipe, OverwritesSecretsWithZeros) {
  std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
  wipe(bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{}));
  std::string text = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
  const char* data = text.data();
  wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string_view(data, 44), std::string(44, '\0'));  // the same buffer, cleared
}

TEST(WebAddress, OnlyHttpAndHttpsInAnyCase) {
  EXPECT_TRUE(is_web_address("https://x.example/"));
  EXPECT_TRUE(is_web_address("HTTP://x"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("mailto:a@b"));
  EXPECT_FALSE(is_web_address("https:"));
}

}  // namespace
}  // namespace tt::platform
