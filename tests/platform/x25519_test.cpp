// X25519 through a system library of unknown byte order: the RFC 7748 self-check finds
// the order each way of computing uses, refuses a way that computes something else, and
// the next way is tried when the first gives nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tt/platform/platform.hpp"
#include "tt/platform/x25519.hpp"

namespace tt::platform {
namespace {

X25519Bytes from_hex(std::string_view hex) {
  X25519Bytes out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// RFC 7748, section 6.1.
const X25519Bytes kAlice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const X25519Bytes kAlicePublic = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const X25519Bytes kBob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const X25519Bytes kBobPublic = from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

X25519Bytes clamped(X25519Bytes s) {
  s[0] &= 0xF8;
  s[31] = static_cast<std::uint8_t>((s[31] & 0x3F) | 0x40);
  return s;
}

void reverse_if(bool reversed, X25519Bytes& bytes) {
  if (reversed) std::reverse(bytes.begin(), bytes.end());
}

// A system's X25519 that knows the public keys of RFC 7748's two private keys, once
// clamped, and takes and gives its numbers in `layout`. Anything else, a point other
// than the base point included, fails with ERROR_INVALID_PARAMETER.
struct KnownKeys {
  X25519Layout layout;
  std::shared_ptr<int> calls = std::make_shared<int>(0);

  X25519Operation operation() const {
    return [*this](const X25519Bytes& scalar, const X25519Bytes& point) -> SysResult<X25519Bytes> {
      ++*calls;
      X25519Bytes s = scalar, p = point;
      reverse_if(layout.reversed_in, s);
      reverse_if(layout.reversed_in, p);
      if (p != X25519Bytes{9}) return sys_fail(err::invalid_parameter);
      X25519Bytes out;
      if (s == clamped(kAlice)) out = kAlicePublic;
      else if (s == clamped(kBob)) out = kBobPublic;
      else return sys_fail(err::invalid_parameter);
      reverse_if(layout.reversed_out, out);
      return out;
    };
  }
};

TEST(X25519Layout, TheSelfCheckFindsEachByteOrderAndKeysComeOutLittleEndian) {
  const std::pair<std::string_view, X25519Layout> layouts[] = {
      {"as RFC 7748 writes them", {false, false}},
      {"result reversed, as CNG gives a raw secret", {false, true}},
      {"all reversed, as big-endian blobs", {true, true}},
      {"numbers taken reversed, result as written", {true, false}},
  };
  for (const auto& [what, layout] : layouts) {
    SCOPED_TRACE(what);
    const KnownKeys system{layout};
    EXPECT_EQ(settle_x25519_layout(system.operation()), layout);
    EXPECT_EQ(x25519_base_point(system.operation(), layout, kBob), kBobPublic);
    EXPECT_EQ(x25519_base_point(system.operation(), layout, kAlice), kAlicePublic) << "the scalar is clamped first";
  }
}

TEST(X25519Layout, AWayThatComputesSomethingElseOrNothingIsRefusedAndCheckedOnlyOnce) {
  const std::pair<std::string_view, X25519Operation> broken[] = {
      {"fails", [](const X25519Bytes&, const X25519Bytes&) { return SysResult<X25519Bytes>(sys_fail(87)); }},
      {"echoes the scalar", [](const X25519Bytes& s, const X25519Bytes&) { return SysResult<X25519Bytes>(s); }},
      {"always gives the same key", [](const X25519Bytes&, const X25519Bytes&) {
         return SysResult<X25519Bytes>(kBobPublic);
       }},
  };
  for (const auto& [what, operation] : broken) {
    SCOPED_TRACE(what);
    EXPECT_EQ(settle_x25519_layout(operation), std::nullopt);
    int calls = 0;
    const X25519Operation counted = [&](const X25519Bytes& s, const X25519Bytes& p) {
      ++calls;
      return operation(s, p);
    };
    X25519Way way;
    EXPECT_EQ(way.public_key(counted, kBob), SysResult<X25519Bytes>(sys_fail(err::not_supported)));
    const int checked = calls;
    EXPECT_EQ(checked, 4) << "every byte order was tried";
    EXPECT_EQ(way.public_key(counted, kBob), SysResult<X25519Bytes>(sys_fail(err::not_supported)));
    EXPECT_EQ(calls, checked) << "the self-check ran once";
  }
}

TEST(X25519Layout, TheNextWayIsTriedWhenTheFirstFailsItsCheckOrItsKey) {
  const KnownKeys good{{true, false}};
  const X25519Operation wrong = [](const X25519Bytes& s, const X25519Bytes&) { return SysResult<X25519Bytes>(s); };
  // Passes the self-check, then fails every other key.
  const KnownKeys alice_only_keys{{false, true}};
  const X25519Operation alice_only = [&](const X25519Bytes& s, const X25519Bytes& p) -> SysResult<X25519Bytes> {
    if (s != clamped(kAlice)) return sys_fail(err::gen_failure);
    return alice_only_keys.operation()(s, p);
  };

  X25519Way refused, second;
  EXPECT_EQ(x25519_public_key_by({{refused, wrong}, {second, good.operation()}}, kBob), kBobPublic);

  X25519Way failing, third;
  EXPECT_EQ(x25519_public_key_by({{failing, alice_only}, {third, good.operation()}}, kBob), kBobPublic);
  EXPECT_EQ(x25519_public_key_by({{failing, alice_only}}, kAlice), kAlicePublic) << "the first way, when it can";

  X25519Way first_refused, then_failing;
  EXPECT_EQ(x25519_public_key_by({{first_refused, wrong}, {then_failing, alice_only}}, kBob),
            SysResult<X25519Bytes>(sys_fail(err::not_supported)))
      << "the first way's failure when none gives a key";
  X25519Way first_failing, then_refused;
  EXPECT_EQ(x25519_public_key_by({{first_failing, alice_only}, {then_refused, wrong}}, kBob),
            SysResult<X25519Bytes>(sys_fail(err::gen_failure)));
}

// The system's own X25519 behind the layout of CNG's raw secret agrees with it on keys
// the self-check never saw.
TEST(X25519Layout, ASettledWayGivesTheSystemsOwnPublicKeys) {
  const auto native = make_native_platform();
  const Crypto& crypto = native->platform().crypto;
  if (const auto probe = crypto.x25519_public_key({}); !probe && probe.error() == err::not_supported) {
    GTEST_SKIP() << "this system's cryptography has no curve25519 (Wine's bcrypt has no ECDH on it)";
  }
  const X25519Operation reversed_out = [&](const X25519Bytes& scalar, const X25519Bytes& point) {
    EXPECT_EQ(point, X25519Bytes{9});
    auto key = crypto.x25519_public_key(scalar);
    if (key) std::reverse(key->begin(), key->end());
    return key;
  };
  X25519Way way;
  for (int i = 0; i < 8; ++i) {
    X25519Bytes scalar{};
    ASSERT_TRUE(crypto.random_bytes(scalar));
    EXPECT_EQ(way.public_key(reversed_out, scalar), crypto.x25519_public_key(scalar)) << i;
  }
}

}  // namespace
}  // namespace tt::platform
