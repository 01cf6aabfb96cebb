#pragma once
// Whole files on the real file system, written and read back byte for byte: what a test
// plants for the code under test, and what it finds there afterwards.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tt::testing {

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tt::testing
