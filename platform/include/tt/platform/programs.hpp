#pragma once
// Starting the Windows programs the system itself ships, and opening web addresses.
//
// Programs are always started by their full path in the Windows system folder (the
// process is elevated, so a program found through the search path, which starts with
// the current folder, could be anyone's).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

struct ProgramRun {
  std::uint32_t exit_code = 0;
  std::string output;  // standard output, then standard error
};

class Programs {
 public:
  virtual ~Programs() = default;
  // Runs `file_name` ("schtasks.exe") from the system folder with these arguments, each
  // passed as one argument, with default creation flags and an empty standard input, and
  // waits for it to end. Fails only when it cannot be started.
  virtual SysResult<ProgramRun> run_system_program(std::string_view file_name,
                                                   std::span<const std::string> args) = 0;
  // Starts `file_name` ("rstrui.exe") from the system folder with no arguments, without
  // waiting for it.
  virtual SysResult<void> start_system_program(std::string_view file_name) = 0;
  // The full path of `file_name` in the system folder, for a program that is run
  // through the ProcessLauncher ("C:\\Windows\\System32\\sc.exe"), as the text that
  // names it (text::path_to_exact_text): on Linux the path's own bytes, UTF-8 or not.
  virtual SysResult<std::string> system_program_path(std::string_view file_name) = 0;
  // Hands an http or https address to the system's default handler, shown normally,
  // without waiting for it. Other schemes are refused with invalid_parameter.
  virtual SysResult<void> open_url(std::string_view url) = 0;
};


// True when the address begins with "http://" or "https://", in any letter case.
bool is_web_address(std::string_view url);

}  // namespace tt::platform
