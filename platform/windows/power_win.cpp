#include <windows.h>
#include <powrprof.h>

#include "power_win.hpp"

namespace tt::platform::windows {
namespace {

GUID to_win(const Guid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  for (std::size_t i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
  return out;
}

Guid from_win(const GUID& g) {
  Guid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  for (std::size_t i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
  return out;
}

}  // namespace

SysResult<Guid> Win32Power::get_active_scheme() {
  GUID* scheme = nullptr;
  const DWORD rc = ::PowerGetActiveScheme(nullptr, &scheme);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  const Guid out = from_win(*scheme);
  ::LocalFree(scheme);
  return out;
}

SysResult<std::uint32_t> Win32Power::read_value_index(const Guid& scheme, const Guid& subgroup,
                                                      const Guid& setting, bool ac) {
  const GUID s = to_win(scheme), sub = to_win(subgroup), set = to_win(setting);
  DWORD index = 0;
  const DWORD rc = ac ? ::PowerReadACValueIndex(nullptr, &s, &sub, &set, &index)
                      : ::PowerReadDCValueIndex(nullptr, &s, &sub, &set, &index);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  return index;
}

SysResult<void> Win32Power::write_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                              bool ac, std::uint32_t index) {
  const GUID s = to_win(scheme), sub = to_win(subgroup), set = to_win(setting);
  const DWORD rc = ac ? ::PowerWriteACValueIndex(nullptr, &s, &sub, &set, index)
                      : ::PowerWriteDCValueIndex(nullptr, &s, &sub, &set, index);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  return {};
}

SysResult<void> Win32Power::set_active_scheme(const Guid& scheme) {
  const GUID s = to_win(scheme);
  const DWORD rc = ::PowerSetActiveScheme(nullptr, &s);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  return {};
}

}  // namespace tt::platform::windows
