#pragma once
// The route tunnel as the window's four commands reach it: a key pair is made, the
// relay's configuration for its public key is checked and installed as a WireGuard
// tunnel service, whose state is reported and which is removed again.

#include <memory>
#include <string>

#include "tt/tunnel/key_slot.hpp"
#include "tt/tunnel/relay_config.hpp"
#include "tt/tunnel/service_control.hpp"

namespace tt::tunnel {

inline constexpr std::string_view kStartAgain = "Start the connection again.";

// The tunnel's state in the process: the key slot, and how the service's start is
// waited for. One per process, held by the command layer.
struct Tunnel {
  KeySlot key;
  std::unique_ptr<Pacer> pacer = std::make_unique<SteadyPacer>();
};

// route_tunnel_keygen: a new key pair; gives the public key text.
Result<std::string> keygen(const platform::Platform& p, Tunnel& tunnel);
// route_tunnel_connect: the checks in order, then the connect job with a copy of the key.
// A failed connect keeps the key, so the same configuration may be tried again.
Result<TunnelStatus> connect(const platform::Platform& p, Tunnel& tunnel, const TunnelConfig& config);
// route_tunnel_disconnect: empties the key slot, then removes the tunnel.
Result<TunnelStatus> disconnect(const platform::Platform& p, Tunnel& tunnel);
// route_tunnel_status.
Result<TunnelStatus> status(const platform::Platform& p);

}  // namespace tt::tunnel
