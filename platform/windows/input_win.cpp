#include "input_win.hpp"

#include <windows.h>

#ifndef MAPVK_VK_TO_VSC_EX
#define MAPVK_VK_TO_VSC_EX 4
#endif

namespace tt::platform::windows {
namespace {

static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40, "INPUT is 40 bytes on 64-bit Windows");

INPUT to_input(const InputRecord& record) {
  INPUT in{};
  if (const auto* k = std::get_if<KeyboardInput>(&record)) {
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k->vk;
    in.ki.wScan = k->scan;
    in.ki.dwFlags = k->flags;
    in.ki.time = k->time;
    in.ki.dwExtraInfo = static_cast<ULONG_PTR>(k->extra_info);
  } else {
    const auto& m = std::get<MouseInput>(record);
    in.type = INPUT_MOUSE;
    in.mi.dx = m.dx;
    in.mi.dy = m.dy;
    in.mi.mouseData = m.mouse_data;
    in.mi.dwFlags = m.flags;
    in.mi.time = m.time;
    in.mi.dwExtraInfo = static_cast<ULONG_PTR>(m.extra_info);
  }
  return in;
}

}  // namespace

std::uint32_t Win32Input::send(const InputRecord& record) noexcept {
  INPUT in = to_input(record);
  return ::SendInput(1, &in, sizeof(INPUT));
}

std::uint32_t Win32Input::vk_to_scan_code_ex(std::uint32_t vk) noexcept {
  return ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC_EX);
}

}  // namespace tt::platform::windows
