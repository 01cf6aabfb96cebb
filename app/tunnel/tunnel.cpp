#include "tt/tunnel/tunnel.hpp"

namespace tt::tunnel {

Result<std::string> keygen(const platform::Platform& p, Tunnel& tunnel) {
  return generate_key_pair(p.crypto, p.errors, tunnel.key);
}

Result<TunnelStatus> connect(const platform::Platform& p, Tunnel& tunnel, const TunnelConfig& config) {
  if (auto fault = first_fault(p.crypto, config)) return fail(std::string(*fault));
  auto key = tunnel.key.copy();
  if (!key) return fail(std::string(kStartAgain));
  return route_tunnel_connect_job(p, *tunnel.pacer, config, std::move(*key));
}

Result<TunnelStatus> disconnect(const platform::Platform& p, Tunnel& tunnel) {
  tunnel.key.clear();
  return route_tunnel_disconnect_job(p);
}

Result<TunnelStatus> status(const platform::Platform& p) { return route_tunnel_status_job(p); }

}  // namespace tt::tunnel
