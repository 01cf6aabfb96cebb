#pragma once
// Where the test build put the helper program of support/test_helper.cpp: beside the
// test program.

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tt/text/paths.hpp"

namespace tt::testing {

// A program the test build put beside the test program, by its name without extension.
inline std::filesystem::path test_program_path(const std::string& name) {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / (name + ".exe");
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
#endif
}

inline std::string test_helper_path() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return text::path_to_exact_text(std::filesystem::path(std::wstring(self, n)).parent_path() / L"tt_test_helper.exe");
#else
  return text::path_to_exact_text(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tt_test_helper");
#endif
}

}  // namespace tt::testing
