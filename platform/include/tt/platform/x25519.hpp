#pragma once
// X25519 public keys through a system library that documents neither the byte order in
// which it takes a scalar and a point nor the one in which it gives its result: RFC
// 7748's first test vector settles both, once per way of computing, before a key is made.

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "tt/platform/crypto.hpp"

namespace tt::platform {

// One way a system computes X25519 of a scalar and a point, each 32 bytes as the system
// takes them; the result as the system gives it.
using X25519Operation = std::function<SysResult<X25519Bytes>(const X25519Bytes& scalar, const X25519Bytes& point)>;

// The byte orders of one way: whether it takes its numbers (scalar and point alike)
// reversed from RFC 7748's little-endian bytes, and whether it gives its result so.
struct X25519Layout {
  bool reversed_in = false;
  bool reversed_out = false;
  friend bool operator==(const X25519Layout&, const X25519Layout&) = default;
};

// The layout under which `operation` gives RFC 7748's first test key its published public
// key; none when no layout does (the operation fails, or computes something else).
std::optional<X25519Layout> settle_x25519_layout(const X25519Operation& operation);

// X25519 of `scalar`, clamped as RFC 7748 prescribes, and the base point u = 9, computed
// by `operation` in `layout`: the public key as 32 little-endian bytes.
SysResult<X25519Bytes> x25519_base_point(const X25519Operation& operation, X25519Layout layout,
                                         const X25519Bytes& scalar);

// One way of computing, whose layout its first use settles for the rest of the process.
class X25519Way {
 public:
  // The public key of `scalar` by `operation`; ERROR_NOT_SUPPORTED (50) when the
  // self-check found no layout in which it computes X25519.
  SysResult<X25519Bytes> public_key(const X25519Operation& operation, const X25519Bytes& scalar);

 private:
  std::once_flag settled_;
  std::optional<X25519Layout> layout_;
};

struct X25519Try {
  X25519Way& way;
  const X25519Operation& operation;
};

// The public key of `scalar` by the first of `ways` that gives one, tried in order; when
// none does, the failure of the first.
SysResult<X25519Bytes> x25519_public_key_by(std::initializer_list<X25519Try> ways, const X25519Bytes& scalar);

}  // namespace tt::platform
