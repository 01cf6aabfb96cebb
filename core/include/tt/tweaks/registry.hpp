#pragma once
// The engine's door to the Windows registry: one value read into a Value, a Value
// written, a value deleted, the subkeys of a key listed, a key tested, and plain texts
// read under HKEY_LOCAL_MACHINE. Always in the registry's 64-bit view; every key
// opened is closed before the call returns.
//
// Messages name the step and the path (opening) or value name (reading, writing,
// deleting), then the system's description of the error: "Opening {}: {}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tweaks/catalogue.hpp"

namespace tt::tweaks {

namespace access = platform::key_access;
// Reading a value, listing subkeys, testing a key: KEY_READ | KEY_WOW64_64KEY.
inline constexpr std::uint32_t kRegReadAccess = access::read | access::wow64_64key;
// Creating or opening a key to write a value: KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY.
inline constexpr std::uint32_t kRegWriteAccess = kRegReadAccess | access::set_value;
// Opening a key to delete a value: KEY_SET_VALUE | KEY_WOW64_64KEY.
inline constexpr std::uint32_t kRegDeleteAccess = access::set_value | access::wow64_64key;
static_assert(kRegReadAccess == 0x20119 && kRegWriteAccess == 0x2011B && kRegDeleteAccess == 0x102);

// Whether an error means that the key or value does not exist (2, 3, 15, 53, 67).
bool is_not_found(platform::WinError code);

// The value's current Value, or nothing when its key or the value does not exist.
// REG_SZ reads as "sz" without its trailing NULs, a 4-byte REG_DWORD as "dword",
// every other type up to REG_QWORD (11) as "raw"; a type code of 12 or more fails
// the read ("Reading {}: {}" with error 222).
Result<std::optional<Value>> read_reg_value(const platform::Platform& p, Hive hive, std::string_view path,
                                            std::string_view name);

// Writes the value, creating its key and any missing keys on the path first. "dword"
// is a 4-byte REG_DWORD, "sz" a REG_SZ with one terminating NUL, "raw" its own type
// (0 to 11; any other fails with "Unknown registry type {}", after the key was made).
Result<void> write_reg_value(const platform::Platform& p, Hive hive, std::string_view path, std::string_view name,
                             const Value& value);

// Deletes the value; a key or value that does not exist counts as deleted. The key
// itself stays.
Result<void> delete_reg_value(const platform::Platform& p, Hive hive, std::string_view path,
                              std::string_view name);

// The names of the key's direct subkeys in the registry's order; none for a key that
// cannot be opened. A subkey that fails to enumerate, or whose name is not valid
// UTF-16, is left out.
std::vector<std::string> enum_subkeys(const platform::Platform& p, Hive hive, std::string_view path);

// One value of a key as stored.
struct NamedRegValue {
  std::string name;
  platform::RegData data;
};

// The values of the key in the registry's order, the key opened with KEY_READ and
// `view` (KEY_WOW64_64KEY, KEY_WOW64_32KEY, or 0 for the default view); none for a key
// that cannot be opened. A value that fails to enumerate, or whose name is not valid
// UTF-16, is left out.
std::vector<NamedRegValue> enum_values(const platform::Platform& p, Hive hive, std::string_view path,
                                       std::uint32_t view);

// The data of a value of any type (64-bit view); nothing for any failure.
std::optional<platform::RegData> read_reg_data(const platform::Platform& p, Hive hive, std::string_view path,
                                               std::string_view name);

// The text of REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ data (its strings
// one a line), read as UTF-16 with ill-formed parts as U+FFFD and trailing NULs
// dropped; nothing for any other type.
std::optional<std::string> text_of(const platform::RegData& data);

// Whether the key opens for reading (false for any failure, access denied included).
bool reg_key_exists(const platform::Platform& p, Hive hive, std::string_view path);

// The text of a REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ value (its
// strings one a line) under HKEY_LOCAL_MACHINE; nothing for any other type and any
// failure.
std::optional<std::string> read_hklm_string(const platform::Platform& p, std::string_view path,
                                            std::string_view name);

// The text of an "sz" value under HKEY_LOCAL_MACHINE; nothing for an absent value,
// any other value and any failure.
std::optional<std::string> read_hklm_sz(const platform::Platform& p, std::string_view path, std::string_view name);

}  // namespace tt::tweaks
