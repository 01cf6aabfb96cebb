// A small program the process tests start as a child. It works through its arguments
// in order:
//   --out TEXT     writes TEXT to standard output
//   --err TEXT     writes TEXT to standard error
//   --env NAME     writes the value of the variable NAME (or "<unset>") to standard output
//   --stdin        reads standard input to its end, then writes "stdin:<bytes read>"
//   --stdin-kind   writes "pipe " when standard input is a pipe, else "other "
//   --flood BYTES  writes BYTES bytes to each output, in turns of 4 KiB
//   --abort        ends abnormally, as abort() does
//   --exit CODE    ends with the exit code CODE (the default is 0)
//   --sleep MS     waits MS milliseconds
//   --spawn-sleeper MS FILE
//                  starts a copy of itself that sleeps MS milliseconds holding this
//                  one's outputs, and writes the copy's process id to FILE

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#include <sys/stat.h>
#endif

namespace {

void put(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// The variable's value as UTF-8 (on Windows, read as UTF-16 so no code page gets between).
std::string env_value(const char* name) {
#ifdef _WIN32
  std::wstring wname(name, name + std::string_view(name).size());
  const wchar_t* value = _wgetenv(wname.c_str());
  if (value == nullptr) return "<unset>";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
#else
  const char* value = std::getenv(name);
  return value ? value : "<unset>";
#endif
}

// The copy's process id, or 0 when it could not be started.
unsigned long spawn_sleeper(const char* self, const char* ms) {
#ifdef _WIN32
  (void)self;  // the program's own path is asked of the system instead
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(path, n) + L"\" --sleep ";
  for (const char* c = ms; *c; ++c) line += static_cast<wchar_t>(*c);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return 0;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
#else
  char sleep_flag[] = "--sleep";
  std::string ms_text = ms;
  std::string self_text = self;
  char* argv[] = {self_text.data(), sleep_flag, ms_text.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return 0;
  return static_cast<unsigned long>(pid);
#endif
}

bool stdin_is_pipe() {
#ifdef _WIN32
  return ::GetFileType(::GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE;
#else
  struct stat st {};
  return ::fstat(0, &st) == 0 && S_ISFIFO(st.st_mode);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--out") {
      put(stdout, next), ++i;
    } else if (arg == "--err") {
      put(stderr, next), ++i;
    } else if (arg == "--env") {
      put(stdout, env_value(next)), ++i;
    } else if (arg == "--stdin") {
      std::size_t total = 0;
      char buf[4096];
      while (const std::size_t n = std::fread(buf, 1, sizeof buf, stdin)) total += n;
      put(stdout, "stdin:" + std::to_string(total));
    } else if (arg == "--stdin-kind") {
      put(stdout, stdin_is_pipe() ? "pipe " : "other ");
    } else if (arg == "--flood") {
      const std::string chunk(4096, 'x');
      for (long left = std::atol(next); left > 0; left -= 4096) {
        const std::string_view part(chunk.data(), left < 4096 ? static_cast<std::size_t>(left) : 4096);
        put(stdout, part);
        put(stderr, part);
      }
      ++i;
    } else if (arg == "--abort") {
      std::abort();
    } else if (arg == "--sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(next))), ++i;
    } else if (arg == "--spawn-sleeper" && i + 2 < argc) {
      const unsigned long pid = spawn_sleeper(argv[0], next);
      std::ofstream(argv[i + 2]) << pid;
      i += 2;
    } else if (arg == "--exit") {
      code = std::atoi(next), ++i;
    } else {
      put(stderr, "unknown argument: " + std::string(arg) + "\n");
      return 64;
    }
  }
  return code;
}
