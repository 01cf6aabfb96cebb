#include "tt/tunnel/relay_config.hpp"

#include <array>

namespace tt::tunnel {
namespace {

using Octets = std::array<std::uint8_t, 4>;

// Four decimal numbers 0-255 joined by single dots, none with a leading zero (but 0
// itself), nothing else, at most 15 characters.
std::optional<Octets> dotted_quad(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  Octets out{};
  std::size_t part = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t begin = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - begin;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) return i == text.size() ? std::optional(out) : std::nullopt;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
}

// An unsigned 8-bit decimal: one optional "+", then digits only, at most 255.
std::optional<unsigned> prefix_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

struct Cidr {
  Octets address;
  unsigned prefix;
};

std::optional<Cidr> read_cidr(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto prefix = prefix_length(text.substr(slash + 1));
  if (!prefix) return std::nullopt;
  const auto address = dotted_quad(text.substr(0, slash));
  if (!address || *prefix > 32) return std::nullopt;
  return Cidr{*address, *prefix};
}

// The unspecified address, and the private and loopback ranges, where no relay can be.
bool is_relay_address(const Octets& a) {
  if (a == Octets{0, 0, 0, 0}) return false;
  if (a[0] == 10 || a[0] == 127) return false;
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  return true;
}

}  // namespace

bool is_valid_cidr(std::string_view text, bool host) {
  const auto cidr = read_cidr(text);
  return cidr && (!host || cidr->prefix == 32);
}

bool allowed_ips_ok(std::span<const std::string> routes) {
  for (const std::string& route : routes) {
    const auto cidr = read_cidr(route);
    if (!cidr || cidr->prefix == 0) return false;
  }
  return true;
}

bool is_key_text(const platform::Crypto& crypto, std::string_view text) {
  if (text.size() != 44) return false;
  const auto bytes = crypto.base64_decode(text);
  return bytes && bytes->size() == 32;
}

std::optional<std::string_view> first_fault(const platform::Crypto& crypto, const TunnelConfig& config) {
  if (!is_key_text(crypto, config.server_public_key)) return kInvalidKey;
  if (!is_valid_cidr(config.address, true)) return kInvalidAddress;
  const auto endpoint = dotted_quad(config.endpoint_ip);
  if (!endpoint || !is_relay_address(*endpoint) || config.endpoint_port == 0) return kInvalidEndpoint;
  if (config.allowed_ips.empty() || config.allowed_ips.size() > kMaxRoutes) return kNoRoutes;
  if (!allowed_ips_ok(config.allowed_ips)) return kInvalidRoute;
  return std::nullopt;
}

}  // namespace tt::tunnel
