#pragma once
// Where a stand-in keeps part of its simulated machine: one JSON file in the state
// folder, replaced whole by the program's crash-safe writer (so a crash never leaves
// half a file behind), or nothing for a stand-in that lives in memory only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tt/platform/files.hpp"

namespace tt::platform::linux_backend {

class StateFile {
 public:
  StateFile(FileSystem& files, std::filesystem::path path) : files_(&files), path_(std::move(path)) {}

  // The file's text, or nothing when it does not exist yet.
  SysResult<std::optional<std::string>> read() const;
  // Replaces the file with `text`, creating the state folder when needed.
  SysResult<void> write(std::string_view text) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  FileSystem* files_;
  std::filesystem::path path_;
};

// The loading and saving a stand-in store does around its own data: it starts from
// the state file's text, or from its seed while there is no file; a state file that
// cannot be read or does not make sense is left alone and every call fails. Not
// thread-safe: the store calls it under its own lock.
class StoreFile {
 public:
  // Reads text into the store; a description of the fault, or nothing.
  using Build = std::function<std::optional<std::string>(std::string_view text)>;

  StoreFile(std::string_view what, std::string_view seed, std::optional<StateFile> file)
      : what_(what), seed_(seed), file_(std::move(file)) {}

  // Loads on the first call. The code every call of the store fails with, or 0: the
  // read error, or `corrupt` for a state file that does not build. A seed that does
  // not build is a broken build and stops the program.
  WinError load_once(const Build& build, WinError corrupt);
  // Saves after a change when kept in a file: 0, or the error the change must be
  // undone and fail with.
  WinError save(const std::function<std::string()>& dump) const;

 private:
  std::string what_;
  std::string seed_;
  std::optional<StateFile> file_;
  bool loaded_ = false;
  WinError load_error_ = err::success;
};

}  // namespace tt::platform::linux_backend
