#pragma once
// Injected input as short texts for tables of expected events: "10.000 A down",
// "30.200 LMB up", "40.000 move 5,0", "50.000 wheel -120".

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tt/platform/input.hpp"

namespace tt::testing {

inline std::string text_of(const platform::InputRecord& record) {
  if (const auto* k = std::get_if<platform::KeyboardInput>(&record)) {
    const bool printable = (k->vk >= 'A' && k->vk <= 'Z') || (k->vk >= '0' && k->vk <= '9');
    const std::string name = printable ? std::string(1, static_cast<char>(k->vk)) : fmt::format("vk{:02X}", k->vk);
    return fmt::format("{} {}", name, (k->flags & 0x2) != 0 ? "up" : "down");
  }
  const auto& m = std::get<platform::MouseInput>(record);
  switch (m.flags) {
    case 0x0001: return fmt::format("move {},{}", m.dx, m.dy);
    case 0x0002: return "LMB down";
    case 0x0004: return "LMB up";
    case 0x0008: return "RMB down";
    case 0x0010: return "RMB up";
    case 0x0020: return "MMB down";
    case 0x0040: return "MMB up";
    case 0x0080: return fmt::format("X{} down", m.mouse_data);
    case 0x0100: return fmt::format("X{} up", m.mouse_data);
    case 0x0800: return fmt::format("wheel {:+}", static_cast<std::int32_t>(m.mouse_data));
    default: return fmt::format("mouse flags {:#x}", m.flags);
  }
}

// Each event with its time in milliseconds, to the microsecond.
inline std::vector<std::string> timeline(const std::vector<platform::RecordingInput::Sent>& sent) {
  std::vector<std::string> out;
  for (const auto& s : sent) {
    out.push_back(fmt::format("{:.3f} {}", static_cast<double>(s.at.count()) / 1e6, text_of(s.record)));
  }
  return out;
}

}  // namespace tt::testing
