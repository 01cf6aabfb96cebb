#include "programs_win.hpp"

#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "tt/platform/processes.hpp"
#include "wide.hpp"

namespace tt::platform::windows {
namespace {

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

// "<system folder>\<file_name>", or the error of GetSystemDirectoryW.
SysResult<std::wstring> system_program(std::string_view file_name) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return sys_fail(last_error());
    if (n < buf.size()) return std::wstring(buf.data(), n) + L"\\" + wide(file_name);
    buf.resize(n);
  }
}

std::wstring command_line(const std::wstring& program, std::span<const std::string> args) {
  return wide(windows_command_line(narrow(program), args));
}

}  // namespace

SysResult<ProgramRun> Win32Programs::run_system_program(std::string_view file_name,
                                                        std::span<const std::string> args) {
  auto program = system_program(file_name);
  if (!program) return sys_fail(program.error());
  auto run = run_child(*program, command_line(*program, args), nullptr, 0);
  if (!run) return sys_fail(run.error());
  return ProgramRun{run->exit_code, run->out + run->err};
}

SysResult<void> Win32Programs::start_system_program(std::string_view file_name) {
  auto program = system_program(file_name);
  if (!program) return sys_fail(program.error());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = command_line(*program, {});
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return sys_fail(last_error());
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

SysResult<std::string> Win32Programs::system_program_path(std::string_view file_name) {
  auto program = system_program(file_name);
  if (!program) return sys_fail(program.error());
  return narrow(*program);
}

SysResult<void> Win32Programs::open_url(std::string_view url) {
  if (!is_web_address(url)) return sys_fail(ERROR_INVALID_PARAMETER);
  const std::wstring target = wide(url);
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return sys_fail(rc == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<WinError>(rc));
  return {};
}

}  // namespace tt::platform::windows
