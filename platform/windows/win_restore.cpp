#include <windows.h>
#include <srrestoreptapi.h>

#include <algorithm>

#include "wide.hpp"
#include "win_system.hpp"

namespace tt::platform::windows {

SystemRestore::Status Win32SystemRestore::set_restore_point(std::uint32_t event_type, std::uint32_t point_type,
                                                            std::int64_t sequence, std::string_view description) {
  // srclient.dll is loaded when needed: it is missing where System Restore is not
  // installed, and then the request fails like any other.
  using SetRestorePoint = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);
  static const HMODULE module = ::LoadLibraryExW(L"srclient.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return {false, static_cast<WinError>(::GetLastError()), 0};
  const auto call = reinterpret_cast<SetRestorePoint>(
      reinterpret_cast<void*>(::GetProcAddress(module, "SRSetRestorePointW")));
  if (call == nullptr) return {false, static_cast<WinError>(::GetLastError()), 0};

  RESTOREPOINTINFOW info{};
  info.dwEventType = event_type;
  info.dwRestorePtType = point_type;
  info.llSequenceNumber = sequence;
  const std::wstring text = wide(description);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), MAX_DESC_W - 1), info.szDescription);
  STATEMGRSTATUS status{};
  if (!call(&info, &status)) return {false, static_cast<WinError>(status.nStatus), 0};
  return {true, 0, status.llSequenceNumber};
}

}  // namespace tt::platform::windows
