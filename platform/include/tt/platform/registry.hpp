#pragma once
// The Windows registry, as the program reaches it: keys opened below one of two roots
// with an access mask, values as a type code and the bytes stored. The backends give
// Windows' own error codes; turning data into values and codes into messages is the
// caller's business, the same on every system.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

enum class RegRoot : std::uint8_t { local_machine = 0, current_user = 1 };

// Registry value type codes.
namespace reg_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t dword_big_endian = 5;
inline constexpr std::uint32_t link = 6;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t resource_list = 8;
inline constexpr std::uint32_t full_resource_descriptor = 9;
inline constexpr std::uint32_t resource_requirements_list = 10;
inline constexpr std::uint32_t qword = 11;
}  // namespace reg_type

// Key access rights.
namespace key_access {
inline constexpr std::uint32_t query_value = 0x0001;
inline constexpr std::uint32_t set_value = 0x0002;
inline constexpr std::uint32_t create_sub_key = 0x0004;
inline constexpr std::uint32_t enumerate_sub_keys = 0x0008;
inline constexpr std::uint32_t notify = 0x0010;
inline constexpr std::uint32_t wow64_64key = 0x0100;
inline constexpr std::uint32_t wow64_32key = 0x0200;
inline constexpr std::uint32_t read_control = 0x20000;
// KEY_READ: READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY
inline constexpr std::uint32_t read = read_control | query_value | enumerate_sub_keys | notify;
}  // namespace key_access

// A value as stored: its type code (any number, not only the known ones) and bytes.
struct RegData {
  std::uint32_t type = reg_type::none;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegData&, const RegData&) = default;
};

// One open key; closing it is destroying it.
class RegKey {
 public:
  virtual ~RegKey() = default;
  // The value `name` ("" is the key's default value). The whole data is returned
  // however large it is.
  virtual SysResult<RegData> query_value(std::u16string_view name) = 0;
  virtual SysResult<void> set_value(std::u16string_view name, std::uint32_t type,
                                    std::span<const std::uint8_t> bytes) = 0;
  virtual SysResult<void> delete_value(std::u16string_view name) = 0;
  // The name of the subkey at `index`; error 259 once past the last one.
  virtual SysResult<std::u16string> enum_subkey(std::uint32_t index) = 0;
  // The name and data of the value at `index`; error 259 once past the last one.
  virtual SysResult<std::pair<std::u16string, RegData>> enum_value(std::uint32_t index) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key; an empty path opens the root itself.
  virtual SysResult<std::unique_ptr<RegKey>> open_key(RegRoot root, std::u16string_view path,
                                                      std::uint32_t access) = 0;
  // Opens a key, creating it and every missing key on its path first.
  virtual SysResult<std::unique_ptr<RegKey>> create_key(RegRoot root, std::u16string_view path,
                                                        std::uint32_t access) = 0;
};

}  // namespace tt::platform
