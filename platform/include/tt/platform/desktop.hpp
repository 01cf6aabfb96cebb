#pragma once
#include <cstdint>
#include <string_view>

namespace tt::platform {

// MessageBoxW's answers and the style flags the program uses.
namespace box {
inline constexpr int failed = 0;
inline constexpr int yes = 6;  // IDYES
inline constexpr int no = 7;   // IDNO
inline constexpr std::uint32_t yes_no = 0x4;
inline constexpr std::uint32_t icon_warning = 0x30;
inline constexpr std::uint32_t set_foreground = 0x10000;
inline constexpr std::uint32_t topmost = 0x40000;
}  // namespace box

// A modal message box with no owner window. Blocks the calling thread until answered
// and returns the pressed button, or box::failed when no box could be shown.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual int show(std::string_view text, std::string_view caption, std::uint32_t style) = 0;
};

// Whether the process runs with administrator rights.
class Elevation {
 public:
  virtual ~Elevation() = default;
  virtual bool is_user_an_admin() const = 0;
};

}  // namespace tt::platform
