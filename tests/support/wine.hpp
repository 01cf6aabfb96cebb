#pragma once
// Whether the Windows tests run under Wine, which lacks some of Windows' facilities and
// whose registry and files belong to the test run alone.

#include <windows.h>

namespace tt::testing {

inline bool is_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tt::testing
