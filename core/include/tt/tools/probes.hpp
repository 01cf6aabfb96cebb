#pragma once
// Latency probes: the round-trip time to up to 16 hosts at once, by ICMP echo or by
// timing a TCP connect, a number of times per host, one thread per host.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/reachability.hpp"
#include "tt/platform/system_errors.hpp"

namespace tt::tools {

enum class ProbeMethod : std::uint8_t { icmp, tcp };

// One target, as a caller sends it.
struct Probe {
  std::string id;    // the caller's label, copied to the result
  std::string host;  // a dotted IPv4 address or a host name
  ProbeMethod method = ProbeMethod::icmp;
  std::optional<std::uint16_t> port;  // TCP only; 443 when absent
};

struct ProbeResult {
  std::string id;
  std::optional<std::string> ip;  // the address probed; none when the probe failed as a whole
  ProbeMethod method = ProbeMethod::icmp;
  // One entry per attempt: milliseconds, or none for a lost attempt.
  std::vector<std::optional<double>> samples;
  std::optional<std::string> error;  // why the probe failed as a whole
};

inline constexpr std::size_t kMaxProbes = 16;
inline constexpr std::uint32_t kMaxAttempts = 60;
inline constexpr std::uint16_t kDefaultTcpPort = 443;
inline constexpr std::chrono::milliseconds kAttemptGap{200};
inline constexpr std::chrono::milliseconds kAttemptTimeout{1500};
// The echo request's 32 bytes, and the reply buffer that holds one reply to it.
inline constexpr std::string_view kEchoPayload = "TarnvikTweaksLatencyProbe.......";
inline constexpr std::size_t kEchoReplyBuffer = 80;

// The attempt count a caller may ask for: 0 becomes 1, above 60 becomes 60.
std::uint32_t clamp_attempts(std::uint32_t count);

// Four decimal numbers 0-255 separated by dots, without leading zeros; anything else
// is a host name.
std::optional<platform::Ipv4> parse_ipv4(std::string_view text);

// Probes one target `count` times (clamped), `gap` apart, each attempt given up after
// `timeout`. Never fails: a whole-probe failure is the result's `error`.
ProbeResult probe_target(platform::Reachability& net, const platform::SystemErrors& errors, const Probe& probe,
                         std::uint32_t count, std::chrono::milliseconds gap, std::chrono::milliseconds timeout);

// The first 16 probes, each on its own thread with the standard gap and time-out; the
// results in input order.
std::vector<ProbeResult> run_probes(platform::Reachability& net, const platform::SystemErrors& errors,
                                    const std::vector<Probe>& probes, std::uint32_t count);

// A compact JSON array of {id, ip, method, samples, error}; a non-finite sample is null.
std::string write_probe_results_json(const std::vector<ProbeResult>& results);

}  // namespace tt::tools

namespace tt::json {

// "icmp" or "tcp"; also the one-member object form {"tcp": null}.
template <>
struct Codec<tools::ProbeMethod> {
  static Decoded<tools::ProbeMethod> read(const Node& node);
  static Out write(tools::ProbeMethod method);
};

template <>
struct Record<tools::Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr bool array_form = true;
  static constexpr std::size_t min_array_length = 3;
  static constexpr auto fields =
      std::make_tuple(required("id", &tools::Probe::id), required("host", &tools::Probe::host),
                      required("method", &tools::Probe::method), optional("port", &tools::Probe::port));
};

}  // namespace tt::json
