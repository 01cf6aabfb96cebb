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

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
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
    } else if (arg == "--exit") {
      code = std::atoi(next), ++i;
    } else {
      put(stderr, "unknown argument: " + std::string(arg) + "\n");
      return 64;
    }
  }
  return code;
}
