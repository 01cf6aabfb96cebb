#pragma once
// Key names of macro plans ("LMB", "F5", "SPACE") and the compact identifier they turn
// into, plus the table of scan codes that every injected key event carries.

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace tt::platform {
class Input;
}

namespace tt::macros {

enum class KeyKind : std::uint8_t { keyboard = 0, mouse_button = 1, wheel = 2, unknown = 0xFF };

// kind in bits 0-7, index (button or wheel direction) in bits 8-15, virtual-key code in
// bits 16-31. A field its kind does not use is 0, so equal values name the same key.
struct KeyId {
  std::uint32_t value = 0xFF;

  static constexpr KeyId keyboard(std::uint16_t vk) { return {std::uint32_t{vk} << 16}; }
  static constexpr KeyId button(std::uint8_t index) { return {(std::uint32_t{index} << 8) | 1u}; }
  static constexpr KeyId wheel(std::uint8_t index) { return {(std::uint32_t{index} << 8) | 2u}; }
  static constexpr KeyId unknown() { return {0xFF}; }

  constexpr KeyKind kind() const { return static_cast<KeyKind>(value & 0xFF); }
  constexpr std::uint8_t index() const { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }
  constexpr std::uint16_t vk() const { return static_cast<std::uint16_t>(value >> 16); }
  constexpr bool is_unknown() const { return kind() == KeyKind::unknown; }
  constexpr bool is_wheel() const { return kind() == KeyKind::wheel; }

  friend constexpr bool operator==(KeyId, KeyId) = default;
};

inline constexpr std::uint8_t kWheelDown = 0;
inline constexpr std::uint8_t kWheelUp = 1;
inline constexpr std::uint16_t kVkF8 = 0x77;
inline constexpr std::uint16_t kVkF9 = 0x78;

// The key a name gives, or KeyId::unknown(). Surrounding white space and the case of
// ASCII letters do not matter; see keys.cpp for the names.
KeyId parse_key_name(std::string_view name);

// parse_key_name of a name that has passed plan validation; an unknown name here is a
// broken invariant and stops the program.
KeyId key_id_of(std::string_view name);

// What MapVirtualKeyW(v, MAPVK_VK_TO_VSC_EX) gives for every virtual-key code v.
using ScanCodeTable = std::array<std::uint32_t, 256>;

// Asks the layout for the codes 0, 1, ..., 255, in this order.
ScanCodeTable build_scan_code_table(platform::Input& layout);

// A scan-code table built on first use and never again, whatever the layout does later.
// A reader arriving while it is built waits for it.
class ScanCodes {
 public:
  const ScanCodeTable& table(platform::Input& layout);
  std::uint32_t scan_code_for(platform::Input& layout, std::uint32_t vk) { return table(layout)[vk & 0xFF]; }

 private:
  std::once_flag once_;
  ScanCodeTable table_{};
};

// The process's table. The engine reads it once before it starts any thread, so it is
// never built inside a timed action.
ScanCodes& process_scan_codes();

}  // namespace tt::macros
