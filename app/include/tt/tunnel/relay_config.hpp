#pragma once
// The relay's tunnel configuration and the checks it must pass before anything is
// installed. The checks also keep the tunnel file's lines to a closed set of
// characters, so no value can smuggle a line of its own into the file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/crypto.hpp"

namespace tt::tunnel {

struct TunnelConfig {
  std::string address;            // the tunnel's own address, "a.b.c.d/32"
  std::string server_public_key;  // the relay's public key text
  std::string endpoint_ip;        // the relay's public IPv4 address
  std::uint16_t endpoint_port = 0;
  std::vector<std::string> allowed_ips;  // the routes sent through the tunnel
};

inline constexpr std::size_t kMaxRoutes = 512;

inline constexpr std::string_view kInvalidKey = "The relay sent an invalid key.";
inline constexpr std::string_view kInvalidAddress = "The relay sent an invalid tunnel address.";
inline constexpr std::string_view kInvalidEndpoint = "The relay address is invalid.";
inline constexpr std::string_view kNoRoutes = "No game routes to send through the tunnel.";
inline constexpr std::string_view kInvalidRoute = "The relay sent an invalid game route.";

// True for an IPv4 address in dotted-quad form and a prefix length after a "/": the
// prefix an optional "+" and decimal digits (leading zeros allowed) worth at most 32,
// exactly 32 when `host`.
bool is_valid_cidr(std::string_view text, bool host);

// True when every route is valid and none has the prefix length 0 (however written):
// a zero-length route would send all of the PC's traffic to the relay.
bool allowed_ips_ok(std::span<const std::string> routes);

// True for 44 characters of canonical standard base64 that hold 32 bytes.
bool is_key_text(const platform::Crypto& crypto, std::string_view text);

// The message of the first check the configuration fails, in the order: relay key,
// tunnel address, relay address and port, route count, routes. Nothing when it passes.
std::optional<std::string_view> first_fault(const platform::Crypto& crypto, const TunnelConfig& config);

}  // namespace tt::tunnel

namespace tt::json {
template <>
struct Record<tunnel::TunnelConfig> {
  static constexpr std::string_view name = "TunnelConfig";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("address", &tunnel::TunnelConfig::address),
      required("serverPublicKey", &tunnel::TunnelConfig::server_public_key),
      required("endpointIp", &tunnel::TunnelConfig::endpoint_ip),
      required("endpointPort", &tunnel::TunnelConfig::endpoint_port),
      required("allowedIps", &tunnel::TunnelConfig::allowed_ips));
};
}  // namespace tt::json
