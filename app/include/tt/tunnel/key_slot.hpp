#pragma once
// The tunnel's key pair: the private key is made here and kept in one slot until the
// relay's configuration for its public key arrives. It is never written anywhere but
// into the tunnel file.

#include <mutex>
#include <optional>
#include <string>

#include "tt/platform/crypto.hpp"
#include "tt/platform/system_errors.hpp"
#include "tt/result.hpp"

namespace tt::tunnel {

// The private key text of the last key pair, under a lock that is held only to
// replace, copy or empty it. A key text that leaves the slot is wiped from memory.
class KeySlot {
 public:
  KeySlot() = default;
  KeySlot(const KeySlot&) = delete;
  KeySlot& operator=(const KeySlot&) = delete;
  ~KeySlot() { clear(); }

  void replace(std::string key_text);
  std::optional<std::string> copy() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> key_;
};

// Makes a new key pair from 32 random bytes, keeps its private key text in the slot
// (in place of any earlier one) and gives the public key text. The private key is the
// bytes as drawn; the public key is X25519 of their clamped copy and the base point.
// Fails with the random source's error description, or when the curve is missing.
Result<std::string> generate_key_pair(const platform::Crypto& crypto, const platform::SystemErrors& errors,
                                      KeySlot& slot);

}  // namespace tt::tunnel
