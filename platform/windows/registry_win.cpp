#include <windows.h>

#include <algorithm>
#include <utility>

#include "registry_win.hpp"

namespace tt::platform::windows {
namespace {

std::wstring wide_units(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

HKEY root_key(RegRoot root) { return root == RegRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

class Win32Key final : public RegKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;
  ~Win32Key() override { ::RegCloseKey(key_); }

  SysResult<RegData> query_value(std::u16string_view name) override {
    const std::wstring wname = wide_units(name);
    RegData data;
    data.bytes.resize(2048);
    for (;;) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.bytes.size());
      const LSTATUS rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, data.bytes.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        data.bytes.resize(size);  // the size the value has now; it may grow again
        continue;
      }
      if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
      data.type = type;
      data.bytes.resize(size);
      return data;
    }
  }

  SysResult<void> set_value(std::u16string_view name, std::uint32_t type,
                            std::span<const std::uint8_t> bytes) override {
    const std::wstring wname = wide_units(name);
    const LSTATUS rc =
        ::RegSetValueExW(key_, wname.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
    return {};
  }

  SysResult<void> delete_value(std::u16string_view name) override {
    const std::wstring wname = wide_units(name);
    const LSTATUS rc = ::RegDeleteValueW(key_, wname.c_str());
    if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
    return {};
  }

  SysResult<std::pair<std::u16string, RegData>> enum_value(std::uint32_t index) override {
    DWORD max_name = 0;
    DWORD max_data = 0;
    LSTATUS rc = ::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                                    &max_data, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
    std::wstring name(max_name + 1, L'\0');
    RegData data;
    data.bytes.resize(max_data);
    // A value may grow or be added between the two calls; ask again with room for it.
    for (;;) {
      DWORD name_length = static_cast<DWORD>(name.size());
      DWORD size = static_cast<DWORD>(data.bytes.size());
      DWORD type = 0;
      rc = ::RegEnumValueW(key_, index, name.data(), &name_length, nullptr, &type, data.bytes.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        name.resize(name.size() * 2 + 256);
        data.bytes.resize(std::max<std::size_t>(size, data.bytes.size() * 2 + 256));
        continue;
      }
      if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
      data.type = type;
      data.bytes.resize(size);
      return std::pair{std::u16string(name.begin(), name.begin() + name_length), std::move(data)};
    }
  }

  SysResult<std::u16string> enum_subkey(std::uint32_t index) override {
    wchar_t name[2048];
    DWORD length = 2048;
    const LSTATUS rc = ::RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
    return std::u16string(name, name + length);
  }

 private:
  HKEY key_;
};

}  // namespace

SysResult<std::unique_ptr<RegKey>> Win32Registry::open_key(RegRoot root, std::u16string_view path,
                                                           std::uint32_t access) {
  const std::wstring wpath = wide_units(path);
  HKEY key = nullptr;
  const LSTATUS rc = ::RegOpenKeyExW(root_key(root), wpath.c_str(), 0, access, &key);
  if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
  return std::make_unique<Win32Key>(key);
}

SysResult<std::unique_ptr<RegKey>> Win32Registry::create_key(RegRoot root, std::u16string_view path,
                                                             std::uint32_t access) {
  const std::wstring wpath = wide_units(path);
  HKEY key = nullptr;
  const LSTATUS rc = ::RegCreateKeyExW(root_key(root), wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                       nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return sys_fail(static_cast<WinError>(rc));
  return std::make_unique<Win32Key>(key);
}

}  // namespace tt::platform::windows
