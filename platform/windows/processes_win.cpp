#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "handle.hpp"
#include "processes_win.hpp"
#include "tt/fatal.hpp"
#include "wide.hpp"

namespace tt::platform::windows {
namespace {

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

std::vector<EnvVar> inherited_environment() {
  std::vector<EnvVar> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return vars;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // Names may begin with "=" (the per-drive current folders): split after it.
    const std::size_t eq = text.find(L'=', 1);
    if (eq != std::wstring_view::npos) vars.push_back({narrow(text.substr(0, eq)), narrow(text.substr(eq + 1))});
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return vars;
}

// "NAME=value\0" for each variable, then one more NUL. Windows keeps its blocks sorted
// by name, ignoring case, and so does this one.
std::wstring environment_block(std::span<const EnvVar> extra) {
  std::vector<EnvVar> vars = merge_environment(inherited_environment(), extra);
  const auto upper = [](const std::string& name) {
    std::string out = name;
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  };
  std::stable_sort(vars.begin(), vars.end(),
                   [&](const EnvVar& a, const EnvVar& b) { return upper(a.name) < upper(b.name); });
  std::wstring block;
  for (const EnvVar& var : vars) {
    block += wide(var.name);
    block += L'=';
    block += wide(var.value);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Reads a pipe to its end (the child closing its side); 0 or the read error.
WinError read_all(HANDLE pipe, std::string& out) {
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buf, sizeof buf, &got, nullptr)) {
      const WinError e = last_error();
      return e == ERROR_BROKEN_PIPE ? err::success : e;
    }
    if (got == 0) return err::success;
    out.append(buf, got);
  }
}

// A pipe whose write end the child inherits.
struct Pipe {
  Handle read, write;
  bool open() {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(read.out(), write.out(), &sa, 0)) return false;
    return ::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0) != FALSE;
  }
};

class AttributeList {
 public:
  AttributeList() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) list_ = nullptr;
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

SysResult<ChildRun> run_child(const std::wstring& application, std::wstring command_line,
                              std::wstring* environment, DWORD creation_flags,
                              std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  Pipe out, err;
  if (!out.open() || !err.open()) return sys_fail(last_error());
  // Standard input is a pipe of the child's own whose writing end is closed before it
  // starts, so it reads end of file at once; no device or path is opened for it.
  Handle input, input_end;
  {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(input.out(), input_end.out(), &inheritable, 0)) return sys_fail(last_error());
    input_end.reset();
  }

  // Only these three handles reach the child, so a pipe of a child started at the same
  // time on another thread is never held open by this one.
  HANDLE inherited[3] = {input.get(), out.write.get(), err.write.get()};
  AttributeList attributes;
  if (attributes.get() == nullptr ||
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return sys_fail(last_error());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out.write.get();
  startup.StartupInfo.hStdError = err.write.get();
  startup.lpAttributeList = attributes.get();

  // A bounded child starts suspended inside a job of its own, so that it and every
  // process it starts can be ended together.
  Handle job;
  if (deadline) {
    *job.out() = ::CreateJobObjectW(nullptr, nullptr);
    if (!job.valid()) return sys_fail(last_error());
    creation_flags |= CREATE_SUSPENDED;
  }
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(
      application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
      creation_flags | EXTENDED_STARTUPINFO_PRESENT | (environment ? CREATE_UNICODE_ENVIRONMENT : 0),
      environment ? environment->data() : nullptr, nullptr, &startup.StartupInfo, &info);
  const WinError start_error = started ? err::success : last_error();
  // The child has its copies; ours must go for the pipes to end when the child does.
  input.reset();
  out.write.reset();
  err.write.reset();
  if (!started) return sys_fail(start_error);
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (deadline) {
    const bool in_job = ::AssignProcessToJobObject(job.get(), process.get()) != FALSE;
    if (!in_job) job.reset();  // then only the child itself can be ended
    ::ResumeThread(thread.get());
  }

  // Both outputs are read on threads of their own, so that the wait below can give up.
  ChildRun run;
  WinError out_failure = err::success;
  WinError err_failure = err::success;
  std::mutex mutex;
  std::condition_variable finished;
  int readers_left = 2;
  const auto reader = [&](HANDLE pipe, std::string& sink, WinError& failure, Handle& own) {
    return [&, pipe] {
      failure = read_all(pipe, sink);
      own.reset();  // after a failed read, a child still writing must not wait on us
      std::lock_guard lock(mutex);
      --readers_left;
      finished.notify_all();
    };
  };
  std::thread out_reader =
      start_thread_or_die("child output reader", reader(out.read.get(), run.out, out_failure, out.read));
  std::thread err_reader =
      start_thread_or_die("child output reader", reader(err.read.get(), run.err, err_failure, err.read));

  bool timed_out = false;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    const DWORD wait_ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    const DWORD waited = ::WaitForSingleObject(process.get(), wait_ms);
    timed_out = waited == WAIT_TIMEOUT;
    if (!timed_out) {
      std::unique_lock lock(mutex);
      timed_out = !finished.wait_until(lock, *deadline, [&] { return readers_left == 0; });
    }
    if (timed_out) {
      if (job.valid()) ::TerminateJobObject(job.get(), ERROR_TIMEOUT);
      ::TerminateProcess(process.get(), ERROR_TIMEOUT);
    }
  }
  out_reader.join();
  err_reader.join();
  if (timed_out) return sys_fail(ERROR_TIMEOUT);

  if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return sys_fail(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return sys_fail(last_error());
  if (out_failure != err::success) return sys_fail(out_failure);
  if (err_failure != err::success) return sys_fail(err_failure);
  run.exit_code = code;
  return run;
}


SysResult<ChildRun> Win32Launcher::run_hidden(const std::string& program, std::span<const std::string> args,
                                              std::span<const EnvVar> extra_env) {
  std::wstring environment = environment_block(extra_env);
  return run_child(wide(program), wide(windows_command_line(program, args)), &environment, CREATE_NO_WINDOW);
}

SysResult<ChildRun> Win32Launcher::run_hidden_bounded(const std::string& program, std::span<const std::string> args,
                                                      std::chrono::milliseconds limit) {
  return run_child(wide(program), wide(windows_command_line(program, args)), nullptr, CREATE_NO_WINDOW, limit);
}

}  // namespace tt::platform::windows
