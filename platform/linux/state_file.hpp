#pragma once
// Where a stand-in keeps part of its simulated machine: one JSON file in the state
// folder, replaced whole by the program's crash-safe writer (so a crash never leaves
// half a file behind), or nothing for a stand-in that lives in memory only.
//
// The state folder is one simulated PC, shared by every copy of the program that runs
// on it as Windows shares its registry between processes: a copy reads the file again
// before each call, and changes it only under the state folder's lock (the file
// `standin.lock` there), on the file as it stands under that lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tt/platform/files.hpp"

namespace tt::platform::linux_backend {

// The lock every copy of the program takes to change a file of the state folder.
inline constexpr std::string_view kStateLockName = "standin.lock";

class StateFile {
 public:
  StateFile(FileSystem& files, std::filesystem::path path) : files_(&files), path_(std::move(path)) {}

  // The file's text, or nothing when it does not exist yet.
  SysResult<std::optional<std::string>> read() const;
  // Replaces the file with `text`, creating the state folder when needed.
  SysResult<void> write(std::string_view text) const;
  // Waits for the state folder's lock, creating the folder when needed; held until the
  // result goes. A lock file that is not the program's own (a link, another user's
  // file) is refused with "access denied".
  SysResult<std::unique_ptr<FileLock>> lock() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  FileSystem* files_;
  std::filesystem::path path_;
};

// The loading and saving a stand-in store does around its own data. Before each call the
// store brings its data up to date with the state file (built again only when the file's
// text changed since it was last built; from its seed while there is no file). A change
// is made under the state folder's lock on the file as it stands then, and saved at once;
// a call that only reads never writes. A state file that cannot be read or does not make
// sense is left alone and every call fails until it is mended. Not thread-safe: the store
// calls it under its own lock.
class StoreFile {
 public:
  // Builds the store's data afresh from text, replacing what it held; a description of
  // the fault, or nothing.
  using Build = std::function<std::optional<std::string>(std::string_view text)>;

  // `corrupt` is the code every call fails with while the state file does not build. A
  // seed that does not build is a broken build and stops the program.
  StoreFile(std::string_view what, std::string_view seed, std::optional<StateFile> file, Build build,
            WinError corrupt)
      : what_(what), seed_(seed), file_(std::move(file)), build_(std::move(build)), corrupt_(corrupt) {}

  // Brings the data up to date: 0, or the code the call fails with (the read error, or
  // `corrupt`).
  WinError refresh();
  // Makes a change on the latest data and saves it: `change` gives 0 when it changed the
  // data, or the code the call fails with when it changed nothing; `dump` gives the text
  // to save. 0, or the code of the refresh, the change, the lock or the save; a change
  // that could not be saved is dropped, the data being built again from the file.
  WinError change(const std::function<WinError()>& change, const std::function<std::string()>& dump);

 private:
  std::string what_;
  std::string seed_;
  std::optional<StateFile> file_;
  Build build_;
  WinError corrupt_;
  // What the data were last built from: the file's text, or nothing for the seed.
  bool built_ = false;
  std::optional<std::string> built_from_;
  WinError build_error_ = err::success;
};

}  // namespace tt::platform::linux_backend
