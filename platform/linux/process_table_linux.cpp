#include "process_table_linux.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <string>

#include "files_linux.hpp"
#include "proc_files.hpp"
#include "tt/text/text.hpp"

namespace tt::platform::linux_backend {
namespace {

constexpr std::uint64_t kUnixEpochInFiletime = 11'644'473'600;  // seconds from 1601 to 1970

// The fields of /proc/PID/stat after the command name, which may hold spaces and
// parentheses itself, so the fields start after its last ")". Field 3 (state) is at
// index 0.
std::optional<std::vector<std::string_view>> stat_fields(const std::string& stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return fields;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// When the system started, in 100 ns units since 1601 ("btime" of /proc/stat). Read
// once: the kernel derives it from the wall clock, which may be set meanwhile, and
// creation times must compare equal for the life of the program.
std::optional<std::uint64_t> read_boot_time() {
  const auto stat = read_small_file("/proc/stat");
  if (!stat) return std::nullopt;
  const std::size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + 7;
  const auto seconds = number(std::string_view(*stat).substr(start, stat->find('\n', start) - start));
  if (!seconds) return std::nullopt;
  return (*seconds + kUnixEpochInFiletime) * kUnitsPerSecond;
}

std::optional<std::uint64_t> boot_time() {
  static const std::optional<std::uint64_t> boot = read_boot_time();
  return boot;
}

struct StatReading {
  std::uint64_t cpu_time = 0;  // utime + stime, 100 ns
  std::uint64_t created = 0;   // 100 ns since 1601
};

std::optional<StatReading> read_stat(std::uint32_t pid) {
  const auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const auto fields = stat_fields(*stat);
  const auto boot = boot_time();
  // utime and stime are fields 14 and 15, starttime field 22.
  if (!fields || fields->size() < 20 || !boot) return std::nullopt;
  const auto utime = number((*fields)[11]);
  const auto stime = number((*fields)[12]);
  const auto start = number((*fields)[19]);
  if (!utime || !stime || !start) return std::nullopt;
  return StatReading{ticks_to_units(*utime + *stime), *boot + ticks_to_units(*start)};
}

// The executable's file name, the last component of /proc/PID/exe; nothing when it
// cannot be read (another user's process, a kernel thread).
std::optional<std::string> exe_name(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink(dir + "/exe", ec);
  if (ec) return std::nullopt;
  std::string name = exe.filename().string();
  constexpr std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  if (name.empty()) return std::nullopt;
  return name;
}

// The name the process gives itself, cut to 15 bytes.
std::string command_name(const std::string& dir) {
  std::string comm = read_small_file(dir + "/comm").value_or("");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::optional<std::uint32_t> owner(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_uid);
}

}  // namespace

SysResult<std::vector<ProcessEntry>> ProcProcessTable::snapshot() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return sys_fail(win_error_from_errno(errno));
  std::vector<ProcessEntry> entries;
  while (const dirent* d = ::readdir(proc)) {
    const auto pid = number(d->d_name);
    if (!pid || *pid == 0 || *pid > UINT32_MAX) continue;
    const std::string dir = std::string("/proc/") + d->d_name;
    const auto stat = read_stat(static_cast<std::uint32_t>(*pid));
    if (!stat) continue;  // ended while we looked
    ProcessEntry e;
    e.pid = static_cast<std::uint32_t>(*pid);
    e.session = owner(dir);
    if (auto exe = exe_name(dir)) {
      e.exe_file = text::to_utf16(text::from_utf8_lossy(*exe));
      e.created = stat->created;
    } else {
      // Listed under the name it gives itself, which ties it to no executable: as on
      // Windows for a process that cannot be opened, it has no creation time, so nothing
      // acts on it, and it counts in its user's session.
      e.exe_file = text::to_utf16(text::from_utf8_lossy(command_name(dir)));
    }
    entries.push_back(std::move(e));
  }
  ::closedir(proc);
  return entries;
}

std::optional<ProcessReading> ProcProcessTable::read(std::uint32_t pid) {
  const auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  ProcessReading r{stat->cpu_time, 0, stat->created};
  // The resident set, the second field of statm, in pages.
  if (const auto statm = read_small_file("/proc/" + std::to_string(pid) + "/statm")) {
    std::istringstream in(*statm);
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (in >> size >> resident) r.working_set = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  return r;
}

SysResult<void> ProcProcessTable::terminate(std::uint32_t pid, std::uint64_t created, std::uint32_t) {
  // The pidfd names one process for good, so once its creation time matches, the
  // signal cannot reach a newer process that was given the same id.
  // Through syscall(): glibc 2.36 declares the pidfd wrappers without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
  if (fd < 0) return sys_fail(win_error_from_errno(errno));
  const auto stat = read_stat(pid);
  SysResult<void> result;
  if (!stat || stat->created != created) {
    result = sys_fail(err::invalid_parameter);  // as OpenProcess fails for an id no longer in use
  } else if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0u) != 0) {
    result = sys_fail(win_error_from_errno(errno));
  }
  ::close(fd);
  return result;
}

std::uint32_t ProcProcessTable::current_session() { return static_cast<std::uint32_t>(::getuid()); }

}  // namespace tt::platform::linux_backend
