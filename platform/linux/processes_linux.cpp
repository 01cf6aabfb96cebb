#include "processes_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "files_linux.hpp"

extern char** environ;

#include "fd.hpp"

namespace tt::platform::linux_backend {
namespace {

inline constexpr WinError kBadExeFormat = 193;

bool is_windows_path(std::string_view program) {
  const bool drive = program.size() >= 2 && program[1] == ':' &&
                     ((program[0] >= 'A' && program[0] <= 'Z') || (program[0] >= 'a' && program[0] <= 'z'));
  return drive || program.find('\\') != std::string_view::npos;
}


struct Pipe {
  Fd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

std::vector<EnvVar> inherited_environment() {
  std::vector<EnvVar> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=', 1);
    if (eq == std::string_view::npos) continue;
    vars.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
  }
  return vars;
}

WinError spawn_error(int e) {
  if (e == ENOEXEC) return kBadExeFormat;
  return win_error_from_errno(e);
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Milliseconds left until the deadline, for poll: -1 for none, 0 once passed.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
}

// Reads both pipes to their end, whichever has data, so that a child filling one of
// them never waits on us. A read error ends the reading: the pipe is closed, which
// ends a child still writing to it. Past the deadline the reading stops with
// error 1460; the caller ends the child.
WinError drain(Pipe& out, Pipe& err, std::string& out_bytes, std::string& err_bytes, const Deadline& deadline) {
  WinError failure = err::success;
  std::array<Fd*, 2> fds{&out.read, &err.read};
  std::array<std::string*, 2> sinks{&out_bytes, &err_bytes};
  char buf[65536];
  while (fds[0]->get() >= 0 || fds[1]->get() >= 0) {
    pollfd polls[2];
    for (std::size_t i = 0; i < 2; ++i) polls[i] = {fds[i]->get(), POLLIN, 0};
    const int timeout = poll_timeout(deadline);
    if (deadline && timeout == 0) return err::timeout;
    const int ready = ::poll(polls, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = win_error_from_errno(errno);
      for (Fd* fd : fds) fd->reset();
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (n < 0 && failure == err::success) failure = win_error_from_errno(errno);
        fds[i]->reset();
      }
    }
  }
  return failure;
}

// Waits for the child to end; past the deadline it is killed with its process group.
SysResult<int> reap(pid_t pid, const Deadline& deadline) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return sys_fail(win_error_from_errno(errno));
    if (got == 0) {
      if (poll_timeout(deadline) == 0) return sys_fail(err::timeout);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

SysResult<ChildRun> run(const std::string& program, std::span<const std::string> args,
                        std::span<const EnvVar> extra_env, const Deadline& deadline) {
  if (is_windows_path(program)) return sys_fail(err::file_not_found);

  std::vector<std::string> env_text;
  for (const EnvVar& var : merge_environment(inherited_environment(), extra_env)) {
    env_text.push_back(var.name + "=" + var.value);
  }
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Every pipe is close-on-exec, so a child started at the same time by another thread
  // never holds one open; the child's copies are made by dup2. Standard input is a pipe
  // of the child's own whose writing end is closed before it starts, so it reads end of
  // file at once; no path is opened for it (/dev/null is not a device everywhere).
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return sys_fail(win_error_from_errno(errno));
  in.write.reset();
  FileActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
  // A bounded child leads its own process group, so that everything it started can be
  // ended with it.
  SpawnAttributes attributes;
  if (deadline) {
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
  }

  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (spawned != 0) return sys_fail(spawn_error(spawned));

  ChildRun run;
  const WinError read_failure = drain(out, err, run.out, run.err, deadline);
  if (read_failure == err::timeout) {
    kill_group(pid);
    return sys_fail(err::timeout);
  }
  auto status = reap(pid, deadline);
  if (!status) {
    if (status.error() == err::timeout) kill_group(pid);
    return sys_fail(status.error());
  }
  if (read_failure != err::success) return sys_fail(read_failure);
  run.exit_code = windows_exit_code(*status);
  return run;
}

}  // namespace

std::uint32_t windows_exit_code(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  switch (WTERMSIG(status)) {
    case SIGSEGV: case SIGBUS: return 0xC0000005;  // STATUS_ACCESS_VIOLATION
    case SIGILL: return 0xC000001D;                // STATUS_ILLEGAL_INSTRUCTION
    case SIGFPE: return 0xC0000094;                // STATUS_INTEGER_DIVIDE_BY_ZERO
    case SIGABRT: return 3;                        // what abort() exits with on Windows
    default: return 1;                             // as a process ended from outside
  }
}

SysResult<ChildRun> PosixLauncher::run_hidden(const std::string& program, std::span<const std::string> args,
                                              std::span<const EnvVar> extra_env) {
  return run(program, args, extra_env, std::nullopt);
}

SysResult<ChildRun> PosixLauncher::run_hidden_bounded(const std::string& program, std::span<const std::string> args,
                                                      std::chrono::milliseconds limit) {
  return run(program, args, {}, std::chrono::steady_clock::now() + limit);
}

}  // namespace tt::platform::linux_backend
