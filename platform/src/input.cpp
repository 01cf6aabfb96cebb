#include "tt/platform/input.hpp"

namespace tt::platform {

std::array<std::uint32_t, 256> us_keyboard_layout() {
  std::array<std::uint32_t, 256> map{};
  struct Entry {
    std::uint8_t vk;
    std::uint32_t scan;
  };
  // Scan code set 1; the navigation block, right-hand modifiers and Windows keys carry
  // the 0xE0 prefix, Pause the 0xE1 prefix.
  static constexpr Entry kKeys[] = {
      {0x08, 0x0E},   {0x09, 0x0F},   {0x0D, 0x1C},   {0x10, 0x2A},   {0x11, 0x1D},   {0x12, 0x38},
      {0x13, 0xE11D}, {0x14, 0x3A},   {0x1B, 0x01},   {0x20, 0x39},   {0x21, 0xE049}, {0x22, 0xE051},
      {0x23, 0xE04F}, {0x24, 0xE047}, {0x25, 0xE04B}, {0x26, 0xE048}, {0x27, 0xE04D}, {0x28, 0xE050},
      {0x2C, 0xE037}, {0x2D, 0xE052}, {0x2E, 0xE053}, {0x30, 0x0B},   {0x5B, 0xE05B}, {0x5C, 0xE05C},
      {0x5D, 0xE05D}, {0x60, 0x52},   {0x61, 0x4F},   {0x62, 0x50},   {0x63, 0x51},   {0x64, 0x4B},
      {0x65, 0x4C},   {0x66, 0x4D},   {0x67, 0x47},   {0x68, 0x48},   {0x69, 0x49},   {0x6A, 0x37},
      {0x6B, 0x4E},   {0x6D, 0x4A},   {0x6E, 0x53},   {0x6F, 0xE035}, {0x7A, 0x57},   {0x7B, 0x58},
      {0x87, 0x76},   {0x90, 0xE045}, {0x91, 0x46},   {0xA0, 0x2A},   {0xA1, 0x36},   {0xA2, 0x1D},
      {0xA3, 0xE01D}, {0xA4, 0x38},   {0xA5, 0xE038}, {0xBA, 0x27},   {0xBB, 0x0D},   {0xBC, 0x33},
      {0xBD, 0x0C},   {0xBE, 0x34},   {0xBF, 0x35},   {0xC0, 0x29},   {0xDB, 0x1A},   {0xDC, 0x2B},
      {0xDD, 0x1B},   {0xDE, 0x28},   {0xE2, 0x56},
  };
  for (const Entry& e : kKeys) map[e.vk] = e.scan;
  for (std::uint32_t d = 1; d <= 9; ++d) map['0' + d] = 0x01 + d;  // 1..9 on 0x02..0x0A
  static constexpr std::uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (std::uint32_t i = 0; i < 26; ++i) map['A' + i] = kLetters[i];
  for (std::uint32_t f = 0; f < 10; ++f) map[0x70 + f] = 0x3B + f;  // F1..F10
  for (std::uint32_t f = 0; f < 11; ++f) map[0x7C + f] = 0x64 + f;  // F13..F23
  return map;
}

RecordingInput::RecordingInput(const Timing& clock, const std::array<std::uint32_t, 256>& layout)
    : clock_(clock), layout_(layout) {}

std::uint32_t RecordingInput::send(const InputRecord& record) noexcept {
  const auto at = clock_.now();
  const std::lock_guard lock(mutex_);
  if (refuse_) return 0;
  try {
    sent_.push_back({at, record});
  } catch (...) {
    return 0;  // out of memory: the event is lost, as a refused one is
  }
  return 1;
}

std::uint32_t RecordingInput::vk_to_scan_code_ex(std::uint32_t vk) noexcept {
  return vk < layout_.size() ? layout_[vk] : 0;
}

std::vector<RecordingInput::Sent> RecordingInput::sent() const {
  const std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t RecordingInput::count() const {
  const std::lock_guard lock(mutex_);
  return sent_.size();
}

void RecordingInput::clear() {
  const std::lock_guard lock(mutex_);
  sent_.clear();
}

void RecordingInput::reserve(std::size_t n) {
  const std::lock_guard lock(mutex_);
  sent_.reserve(n);
}

void RecordingInput::refuse(bool refuse) {
  const std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

}  // namespace tt::platform
