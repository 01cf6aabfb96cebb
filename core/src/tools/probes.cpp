#include "tt/tools/probes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "tt/fatal.hpp"

namespace tt::tools {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::array<std::string_view, 2> kMethodNames = {"icmp", "tcp"};

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string dotted(const platform::Ipv4& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

ProbeResult failed(const Probe& probe, std::string error) {
  return {probe.id, std::nullopt, probe.method, {}, std::move(error)};
}

// The time to a completed connection; the socket is closed after the clock stops.
std::optional<double> tcp_attempt(platform::Reachability& net, platform::Ipv4 address, std::uint16_t port,
                                  std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  auto connection = net.tcp_connect(address, port, timeout);
  if (!connection) return std::nullopt;
  const double elapsed = milliseconds_since(start);
  connection->reset();
  return elapsed;
}

}  // namespace

std::uint32_t clamp_attempts(std::uint32_t count) { return std::clamp<std::uint32_t>(count, 1, kMaxAttempts); }

std::optional<platform::Ipv4> parse_ipv4(std::string_view text) {
  platform::Ipv4 out{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3) return std::nullopt;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

ProbeResult probe_target(platform::Reachability& net, const platform::SystemErrors& errors, const Probe& probe,
                         std::uint32_t count, std::chrono::milliseconds gap, std::chrono::milliseconds timeout) {
  count = clamp_attempts(count);

  platform::Ipv4 address{};
  if (auto literal = parse_ipv4(probe.host)) {
    address = *literal;
  } else {
    auto resolved = net.resolve_ipv4(probe.host);
    if (!resolved) {
      return failed(probe, fmt::format("Couldn't resolve {}: {}", probe.host,
                                       platform::os_error_text(errors, resolved.error())));
    }
    if (resolved->empty()) return failed(probe, fmt::format("{} has no IPv4 address", probe.host));
    address = resolved->front();
  }

  const auto* payload = reinterpret_cast<const std::uint8_t*>(kEchoPayload.data());
  ProbeResult result{probe.id, dotted(address), probe.method, {}, std::nullopt};
  result.samples.reserve(count);
  for (std::uint32_t attempt = 1; attempt <= count; ++attempt) {
    if (probe.method == ProbeMethod::tcp) {
      result.samples.push_back(tcp_attempt(net, address, probe.port.value_or(kDefaultTcpPort), timeout));
    } else {
      auto handle = net.open_icmp();
      if (!handle) return failed(probe, fmt::format("ICMP unavailable: {}", platform::hresult_error_text(errors, handle.error())));
      const auto start = Clock::now();
      auto reply = (*handle)->send_echo(address, std::span(payload, kEchoPayload.size()), kEchoReplyBuffer, timeout);
      const double elapsed = milliseconds_since(start);
      handle->reset();
      if (!reply || reply->status != platform::icmp_status::success) {
        result.samples.push_back(std::nullopt);
      } else {
        // The system's own time is whole milliseconds; ours has the fractions.
        result.samples.push_back(std::max(elapsed, static_cast<double>(reply->round_trip_ms)));
      }
    }
    if (attempt < count) std::this_thread::sleep_for(gap);
  }
  return result;
}

std::vector<ProbeResult> run_probes(platform::Reachability& net, const platform::SystemErrors& errors,
                                    const std::vector<Probe>& probes, std::uint32_t count) {
  const std::size_t n = std::min(probes.size(), kMaxProbes);
  std::vector<ProbeResult> results(n);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    threads.push_back(start_thread_or_die("latency probe", [&, i] {
      results[i] = probe_target(net, errors, probes[i], count, kAttemptGap, kAttemptTimeout);
    }));
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

std::string write_probe_results_json(const std::vector<ProbeResult>& results) {
  json::Out out = json::Out::array();
  for (const ProbeResult& r : results) {
    json::Out samples = json::Out::array();
    for (const auto& sample : r.samples) {
      samples.push_back(sample && std::isfinite(*sample) ? json::Out(*sample) : json::Out(nullptr));
    }
    json::Out item = json::Out::object();
    item["id"] = r.id;
    item["ip"] = r.ip ? json::Out(*r.ip) : json::Out(nullptr);
    item["method"] = std::string(kMethodNames[static_cast<std::size_t>(r.method)]);
    item["samples"] = std::move(samples);
    item["error"] = r.error ? json::Out(*r.error) : json::Out(nullptr);
    out.push_back(std::move(item));
  }
  return json::dump_compact(out);
}

}  // namespace tt::tools

namespace tt::json {

Decoded<tools::ProbeMethod> Codec<tools::ProbeMethod>::read(const Node& node) {
  const auto by_name = [](const std::string& name, std::size_t offset) -> Decoded<tools::ProbeMethod> {
    for (std::size_t i = 0; i < tools::kMethodNames.size(); ++i) {
      if (tools::kMethodNames[i] == name) return static_cast<tools::ProbeMethod>(i);
    }
    return std::unexpected(unknown_variant(name, tools::kMethodNames, offset));
  };
  if (node.is_string()) return by_name(node.text, node.end);
  if (node.is_object() && node.members.size() == 1) {
    const Member& only = node.members.front();
    auto method = by_name(only.key, only.key_end);
    if (!method) return method;
    if (!only.value.is_null()) return std::unexpected(invalid_type(only.value, "unit variant"));
    return method;
  }
  if (node.is_object()) return std::unexpected(invalid_value(node, "map with a single key"));
  return std::unexpected(invalid_type(node, "enum ProbeMethod"));
}

Out Codec<tools::ProbeMethod>::write(tools::ProbeMethod method) {
  return Out(std::string(tools::kMethodNames[static_cast<std::size_t>(method)]));
}

}  // namespace tt::json
