#include <windows.h>
#include <srrestoreptapi.h>

#include <algorithm>

#include "system_restore_win.hpp"
#include "wide.hpp"

namespace tt::platform::windows {

using SetRestorePoint = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);

const Win32SystemRestore::Entry& Win32SystemRestore::entry() {
  // The library is loaded when first needed: it is missing where System Restore is not
  // installed, and then every request fails like any other, with the load's error.
  std::call_once(once_, [this] {
    const HMODULE module = ::LoadLibraryExW(library_.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      entry_.error = static_cast<WinError>(::GetLastError());
      return;
    }
    entry_.call = reinterpret_cast<void*>(::GetProcAddress(module, "SRSetRestorePointW"));
    if (entry_.call == nullptr) entry_.error = static_cast<WinError>(::GetLastError());
  });
  return entry_;
}

SystemRestore::Status Win32SystemRestore::set_restore_point(std::uint32_t event_type, std::uint32_t point_type,
                                                            std::int64_t sequence, std::string_view description) {
  const Entry& found = entry();
  if (found.call == nullptr) return {false, found.error, 0};
  const auto call = reinterpret_cast<SetRestorePoint>(found.call);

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
