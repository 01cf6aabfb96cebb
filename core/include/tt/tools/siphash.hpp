#pragma once
// SipHash-1-3 (one compression round per word, three finalisation rounds) with a fixed
// all-zero 128-bit key: the content hash of the duplicate-file search. Streaming, so a
// file can be fed in chunks of any length with the same result as in one piece.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tt::tools {

class SipHash13 {
 public:
  SipHash13();
  void update(std::span<const std::byte> bytes);
  // The hash of everything fed so far. The state is not changed, so feeding may go on.
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // up to seven bytes not yet forming a word, little-endian
  std::size_t tail_len_ = 0;
  std::uint64_t total_ = 0;
};

std::uint64_t siphash13(std::span<const std::byte> bytes);

}  // namespace tt::tools
