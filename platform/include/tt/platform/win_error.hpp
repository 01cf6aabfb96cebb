#pragma once
// Platform calls report Windows error codes, on every backend: the Linux stand-in maps
// its own failures onto the codes Windows would give, so messages read the same.

#include <cstdint>
#include <expected>

namespace tt::platform {

using WinError = std::uint32_t;

template <class T>
using SysResult = std::expected<T, WinError>;

inline std::unexpected<WinError> sys_fail(WinError code) { return std::unexpected<WinError>(code); }

namespace err {
inline constexpr WinError success = 0;
inline constexpr WinError file_not_found = 2;
inline constexpr WinError path_not_found = 3;
inline constexpr WinError access_denied = 5;
inline constexpr WinError invalid_handle = 6;
inline constexpr WinError not_enough_memory = 8;
inline constexpr WinError invalid_drive = 15;
inline constexpr WinError write_protect = 19;
inline constexpr WinError gen_failure = 31;
inline constexpr WinError sharing_violation = 32;
inline constexpr WinError not_supported = 50;
inline constexpr WinError bad_netpath = 53;
inline constexpr WinError bad_net_name = 67;
inline constexpr WinError file_exists = 80;
inline constexpr WinError invalid_parameter = 87;
inline constexpr WinError disk_full = 112;
inline constexpr WinError dir_not_empty = 145;
inline constexpr WinError already_exists = 183;
inline constexpr WinError bad_file_type = 222;
inline constexpr WinError more_data = 234;
inline constexpr WinError no_more_items = 259;
inline constexpr WinError directory_expected = 267;
inline constexpr WinError service_disabled = 1058;
inline constexpr WinError cancelled = 1223;
inline constexpr WinError timeout = 1460;
}  // namespace err

// The file, or a folder on its way, is not there: what reading or removing something
// never made reports.
inline constexpr bool is_missing(WinError code) {
  return code == err::file_not_found || code == err::path_not_found;
}

}  // namespace tt::platform
