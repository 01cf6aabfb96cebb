// The native SHA-256 and base64 against published vectors, and the Windows command
// line that hands arguments over one by one.

#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(to_hex(crypto.sha256(c.input)), c.digest) << c.input.substr(0, 20);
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

TEST(WebAddress, OnlyHttpAndHttpsInAnyCase) {
  EXPECT_TRUE(is_web_address("https://x.example/"));
  EXPECT_TRUE(is_web_address("HTTP://x"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("mailto:a@b"));
  EXPECT_FALSE(is_web_address("https:"));
}

}  // namespace
}  // namespace tt::platform
