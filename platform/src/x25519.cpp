#include "tt/platform/x25519.hpp"

#include <algorithm>

namespace tt::platform {
namespace {

// RFC 7748, section 6.1: Alice's private key and her public key.
constexpr X25519Bytes kCheckScalar = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                                      0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                                      0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
constexpr X25519Bytes kCheckPublic = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                      0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                      0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};

constexpr X25519Bytes kBasePoint = {9};

constexpr X25519Layout kLayouts[] = {{false, false}, {false, true}, {true, true}, {true, false}};

void reverse_if(bool reversed, X25519Bytes& bytes) {
  if (reversed) std::reverse(bytes.begin(), bytes.end());
}

}  // namespace

SysResult<X25519Bytes> x25519_base_point(const X25519Operation& operation, X25519Layout layout,
                                         const X25519Bytes& scalar) {
  X25519Bytes clamped = scalar;
  clamped[0] &= 0xF8;
  clamped[31] = static_cast<std::uint8_t>((clamped[31] & 0x3F) | 0x40);
  reverse_if(layout.reversed_in, clamped);
  X25519Bytes point = kBasePoint;
  reverse_if(layout.reversed_in, point);
  auto result = operation(clamped, point);
  wipe(clamped);
  if (result) reverse_if(layout.reversed_out, *result);
  return result;
}

std::optional<X25519Layout> settle_x25519_layout(const X25519Operation& operation) {
  for (const X25519Layout layout : kLayouts) {
    const auto got = x25519_base_point(operation, layout, kCheckScalar);
    if (got && *got == kCheckPublic) return layout;
  }
  return std::nullopt;
}

SysResult<X25519Bytes> X25519Way::public_key(const X25519Operation& operation, const X25519Bytes& scalar) {
  std::call_once(settled_, [&] { layout_ = settle_x25519_layout(operation); });
  if (!layout_) return sys_fail(err::not_supported);
  return x25519_base_point(operation, *layout_, scalar);
}

SysResult<X25519Bytes> x25519_public_key_by(std::initializer_list<X25519Try> ways, const X25519Bytes& scalar) {
  std::optional<SysResult<X25519Bytes>> first;
  for (const X25519Try& t : ways) {
    auto key = t.way.public_key(t.operation, scalar);
    if (key) return key;
    if (!first) first = std::move(key);
  }
  return first ? *first : sys_fail(err::not_supported);
}

}  // namespace tt::platform
