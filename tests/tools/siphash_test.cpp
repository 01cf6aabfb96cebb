#include "tt/tools/siphash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace tt::tools {
namespace {

std::vector<std::byte> bytes_of(std::string_view s) {
  std::vector<std::byte> out;
  for (char c : s) out.push_back(static_cast<std::byte>(c));
  return out;
}

std::vector<std::byte> pattern(std::size_t n, std::size_t modulus) {
  std::vector<std::byte> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(modulus == 0 ? 0 : i % modulus);
  return out;
}

TEST(SipHash13, MatchesTheReferenceVectorsWithTheZeroKey) {
  struct Case {
    const char* what;
    std::vector<std::byte> input;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"empty", {}, 0xd1fba762150c532cULL},
      {"a", bytes_of("a"), 0x407448d2b89b1813ULL},
      {"abc", bytes_of("abc"), 0xc03bc3a0042630f2ULL},
      {"bytes 0..63", pattern(64, 256), 0x75e05fd5bbc870c6ULL},
      {"1 MiB of zeros", pattern(1'048'576, 0), 0x2c98d7b65ed9f21fULL},
      {"1 MiB + 7 of i % 251", pattern(1'048'583, 251), 0x96b1b5c9a070ef8eULL},
  };
  for (const Case& c : cases) EXPECT_EQ(siphash13(c.input), c.hash) << c.what;
}

TEST(SipHash13, AnySplitIntoPiecesGivesTheSameHash) {
  const std::vector<std::byte> data = pattern(100'003, 251);
  const std::uint64_t whole = siphash13(data);
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    SipHash13 h;
    std::size_t at = 0;
    while (at < data.size()) {
      const std::size_t n = std::min<std::size_t>(data.size() - at, rng() % 20);
      h.update(std::span<const std::byte>(data).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(h.finish(), whole);
  }
}

}  // namespace
}  // namespace tt::tools
