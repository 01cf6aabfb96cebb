#include <windows.h>

#include "tt/platform/threads.hpp"

namespace tt::platform {
namespace {

DWORD WINAPI trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, trampoline, const_cast<std::function<void()>*>(&job),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return true;
}

}  // namespace tt::platform
