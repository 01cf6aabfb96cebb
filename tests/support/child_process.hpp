#pragma once
// A child program a test starts itself, with its standard output piped back (and, when
// asked, its standard input piped from the test): the only kind of process the tests
// that list and end programs ever touch. A child still running when the test lets go of
// it is ended and waited for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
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
  struct Options {
    bool pipe_stdin = false;  // else the child shares the test's standard input
    // Windows: the child process gets an empty access list, so that no one can open it,
    // as a game's anti-cheat refuses it (the test keeps the handle it was created with).
    bool unopenable = false;
  };

  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args)
      : ChildProcess(program, args, Options{}) {}
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args, Options options) {
#ifdef _WIN32
    SECURITY_DESCRIPTOR closed{};
    ACL no_one{};
    SECURITY_ATTRIBUTES process_sa{sizeof process_sa, &closed, FALSE};
    if (options.unopenable && !(::InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION) &&
                                ::InitializeAcl(&no_one, sizeof no_one, ACL_REVISION) &&
                                ::SetSecurityDescriptorDacl(&closed, TRUE, &no_one, FALSE))) {
      return;
    }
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
    HANDLE stdin_read = nullptr;
    if (options.pipe_stdin) {
      if (!::CreatePipe(&stdin_read, &stdin_, &sa, 0)) return;
      ::SetHandleInformation(stdin_, HANDLE_FLAG_INHERIT, 0);
      si.hStdInput = stdin_read;
    }
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(program.wstring().c_str(), line.data(), options.unopenable ? &process_sa : nullptr, nullptr,
                         TRUE, 0, nullptr, nullptr, &si, &pi)) {
      process_ = pi.hProcess;
      ::CloseHandle(pi.hThread);
      pid_ = pi.dwProcessId;
    }
    ::CloseHandle(write_end);
    if (stdin_read) ::CloseHandle(stdin_read);
#else
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    int in[2] = {-1, -1};
    if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (options.pipe_stdin) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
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
    if (options.pipe_stdin) {
      ::close(in[0]);
      stdin_ = in[1];
    }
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
    if (stdin_) ::CloseHandle(stdin_);
#else
    if (read_ >= 0) ::close(read_);
    if (stdin_ >= 0) ::close(stdin_);
#endif
  }

  bool started() const { return pid_ != 0; }
  std::uint32_t pid() const { return pid_; }

  // Writes `line` and a line feed to the child's standard input (Options::pipe_stdin).
  bool send_line(std::string_view line) {
    const std::string text = std::string(line) + "\n";
#ifdef _WIN32
    DWORD written = 0;
    return stdin_ && ::WriteFile(stdin_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
#else
    return stdin_ >= 0 && ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
  }

  // Reads standard output until a line equal to `line` came, the output ended or the
  // time ran out.
  bool wait_for_line(std::string_view line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_for_one_of({line}, limit).has_value();
  }

  // Reads standard output until a line equal to one of `lines` came, and gives that line;
  // nothing when the output ended or the time ran out first.
  std::optional<std::string> wait_for_one_of(std::initializer_list<std::string_view> lines,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_for_line_that([&](const std::string& line) {
      for (const std::string_view wanted : lines) {
        if (line == wanted) return true;
      }
      return false;
    }, limit);
  }

  // The first line of standard output that begins with `prefix`, whole.
  std::optional<std::string> wait_for_line_starting(std::string_view prefix,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_for_line_that([&](const std::string& line) { return line.starts_with(prefix); }, limit);
  }

  // Reads standard output until a line for which `wanted` holds came, and gives that line;
  // nothing when the output ended or the time ran out first.
  template <class Wanted>
  std::optional<std::string> wait_for_line_that(Wanted wanted, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string buffer;
    while (std::chrono::steady_clock::now() < end) {
      char c = 0;
#ifdef _WIN32
      DWORD available = 0;
      if (!::PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
      if (available == 0) {
        ::Sleep(10);
        continue;
      }
      DWORD got = 0;
      if (!::ReadFile(read_, &c, 1, &got, nullptr) || got == 0) return std::nullopt;
#else
      pollfd pfd{read_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      if (::read(read_, &c, 1) != 1) return std::nullopt;
#endif
      if (c == '\n') {
        if (wanted(buffer)) return buffer;
        buffer.clear();
      } else if (c != '\r') {
        buffer += c;
      }
    }
    return std::nullopt;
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
  HANDLE stdin_ = nullptr;
#else
  int read_ = -1;
  int stdin_ = -1;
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
