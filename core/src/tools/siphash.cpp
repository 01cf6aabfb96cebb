#include "tt/tools/siphash.hpp"

#include <bit>
#include <cstring>

namespace tt::tools {
namespace {

struct State {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const std::byte* p) {
  std::uint64_t m;
  std::memcpy(&m, p, sizeof m);
  if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
  return m;
}

}  // namespace

// The key is zero, so the initial state is the four constants themselves.
SipHash13::SipHash13()
    : v0_(0x736f6d6570736575ULL), v1_(0x646f72616e646f6dULL), v2_(0x6c7967656e657261ULL), v3_(0x7465646279746573ULL) {}

void SipHash13::update(std::span<const std::byte> bytes) {
  State s{v0_, v1_, v2_, v3_};
  total_ += bytes.size();
  std::size_t i = 0;
  // Finish a word begun by an earlier piece.
  while (tail_len_ != 0 && tail_len_ < 8 && i < bytes.size()) {
    tail_ |= static_cast<std::uint64_t>(bytes[i++]) << (8 * tail_len_++);
  }
  if (tail_len_ == 8) {
    s.compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
  for (; i + 8 <= bytes.size(); i += 8) s.compress(load_le(bytes.data() + i));
  for (; i < bytes.size(); ++i) tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * tail_len_++);
}

std::uint64_t SipHash13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  State s{v0, v1, v2, v3};
  // The last word holds the remaining bytes and, in its top byte, the length mod 256.
  s.compress(tail_ | (total_ << 56));
  v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::byte> bytes) {
  SipHash13 h;
  h.update(bytes);
  return h.finish();
}

}  // namespace tt::tools
