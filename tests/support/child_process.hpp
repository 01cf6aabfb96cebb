#pragma once
// A child program a test starts itself, with its standard output piped back: the only
// kind of process the tests that list and end programs ever touch. A child still
// running when the test lets go of it is ended and waited for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tt::testing {

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
#ifdef _WIN32
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::string& a : args) line += L" " + std::wstring(a.begin(), a.end());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_, &write_end, &sa, 0)) return;
    ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                         &pi)) {
      process_ = pi.hProcess;
      ::CloseHandle(pi.hThread);
      pid_ = pi.dwProcessId;
    }
    ::CloseHandle(write_end);
#else
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    read_ = fds[0];
#endif
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (pid_ != 0 && !exit_code_) {
#ifdef _WIN32
      ::TerminateProcess(process_, 99);
#else
      ::kill(static_cast<pid_t>(pid_), SIGKILL);
#endif
      wait_exit(std::chrono::seconds(10));
    }
#ifdef _WIN32
    if (process_) ::CloseHandle(process_);
    if (read_) ::CloseHandle(read_);
#else
    if (read_ >= 0) ::close(read_);
#endif
  }

  bool started() const { return pid_ != 0; }
  std::uint32_t pid() const { return pid_; }

  // Reads standard output until a line equal to `line` came, the output ended or the
  // time ran out.
  bool wait_for_line(std::string_view line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string buffer;
    while (std::chrono::steady_clock::now() < end) {
      char c = 0;
#ifdef _WIN32
      DWORD available = 0;
      if (!::PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) {
        ::Sleep(10);
        continue;
      }
      DWORD got = 0;
      if (!::ReadFile(read_, &c, 1, &got, nullptr) || got == 0) return false;
#else
      pollfd pfd{read_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      if (::read(read_, &c, 1) != 1) return false;
#endif
      if (c == '\n') {
        if (buffer == line) return true;
        buffer.clear();
      } else if (c != '\r') {
        buffer += c;
      }
    }
    return false;
  }

  // The exit code once the child ended within `limit`; a child ended by a signal
  // reports 128 plus the signal's number.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
#ifdef _WIN32
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    exit_code_ = static_cast<int>(code);
#else
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
      if (r == static_cast<pid_t>(pid_)) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
      ::usleep(10'000);
    }
#endif
    return exit_code_;
  }

 private:
  std::uint32_t pid_ = 0;
  std::optional<int> exit_code_;
#ifdef _WIN32
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
#else
  int read_ = -1;
#endif
};

// A copy of `program` named `name` in `folder`, runnable, for a process with a name
// of the test's own.
inline std::filesystem::path copy_program(const std::filesystem::path& program, const std::filesystem::path& folder,
                                          const std::string& name) {
  const std::filesystem::path copy = folder / name;
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  return copy;
}

// A program name no other process on the machine has: the test's own id and a count.
inline std::string unique_program_name(std::string_view stem) {
  static int count = 0;
#ifdef _WIN32
  const unsigned long self = ::GetCurrentProcessId();
#else
  const unsigned long self = static_cast<unsigned long>(::getpid());
#endif
  return std::string(stem) + "-" + std::to_string(self) + "-" + std::to_string(++count) + ".exe";
}

}  // namespace tt::testing
