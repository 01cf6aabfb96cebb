#pragma once
// Synthetic keyboard and mouse input in the Windows model: one `INPUT` record per call
// to `SendInput`, and the keyboard layout's virtual-key to scan-code mapping. Windows
// injects into the desktop's input stream; the Linux backend only records what would
// have been sent (Linux has no system-wide injection this program could use).

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <variant>
#include <vector>

#include "tt/platform/timing.hpp"

namespace tt::platform {

// KEYBDINPUT of a keyboard `INPUT`.
struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

// MOUSEINPUT of a mouse `INPUT`.
struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

using InputRecord = std::variant<KeyboardInput, MouseInput>;

class Input {
 public:
  virtual ~Input() = default;
  // SendInput with this one record: the number of events the system took (0 or 1).
  virtual std::uint32_t send(const InputRecord& record) noexcept = 0;
  // MapVirtualKeyW(vk, MAPVK_VK_TO_VSC_EX): the scan code in bits 0-7, an 0xE0 or 0xE1
  // prefix in bits 8-15, 0 for a code the layout does not map.
  virtual std::uint32_t vk_to_scan_code_ex(std::uint32_t vk) noexcept = 0;
};

// The layout of a US keyboard (scan code set 1), as Windows maps it.
std::array<std::uint32_t, 256> us_keyboard_layout();

// Input that goes nowhere: every record is kept with the time it was sent, on the
// clock it is given. The Linux backend's input, and the tests' view of what was sent.
class RecordingInput final : public Input {
 public:
  struct Sent {
    std::chrono::nanoseconds at;
    InputRecord record;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  // `clock` stamps each record; `layout` answers the scan-code mapping.
  RecordingInput(const Timing& clock, const std::array<std::uint32_t, 256>& layout);

  std::uint32_t send(const InputRecord& record) noexcept override;
  std::uint32_t vk_to_scan_code_ex(std::uint32_t vk) noexcept override;

  // Everything sent so far, in order.
  std::vector<Sent> sent() const;
  std::size_t count() const;
  void clear();
  // Room for this many records, so sending does not allocate (timing measurements).
  void reserve(std::size_t n);
  // Makes every later send fail (0 events taken), as input blocked by Windows does.
  void refuse(bool refuse);

 private:
  const Timing& clock_;
  std::array<std::uint32_t, 256> layout_;
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  bool refuse_ = false;
};

}  // namespace tt::platform
