#include "state_file.hpp"

#include <fmt/format.h>

#include "tt/fatal.hpp"

namespace tt::platform::linux_backend {

SysResult<std::optional<std::string>> StateFile::read() const {
  auto text = files_->read_file(path_);
  if (text) return std::optional<std::string>(std::move(*text));
  // No file, or no state folder yet: nothing was saved so far.
  if (is_missing(text.error())) return std::optional<std::string>();
  return sys_fail(text.error());
}

SysResult<void> StateFile::write(std::string_view text) const {
  if (auto made = files_->create_directories(path_.parent_path()); !made) return made;
  if (auto written = files_->save_file(path_, text); !written) {
    return sys_fail(written.error().error);
  }
  return {};
}

SysResult<std::unique_ptr<FileLock>> StateFile::lock() const {
  if (auto made = files_->create_directories(path_.parent_path()); !made) return sys_fail(made.error());
  auto locked = files_->lock_own_file(path_.parent_path() / kStateLockName);
  if (!locked) return sys_fail(locked.error());
  // A lock file the program did not make refuses every change: the state folder is the
  // account's own, so someone who could put one there could change the state files too.
  auto* held = std::get_if<std::unique_ptr<FileLock>>(&*locked);
  if (held == nullptr) return sys_fail(err::access_denied);
  return std::move(*held);
}

WinError StoreFile::refresh() {
  std::optional<std::string> text;
  if (file_) {
    auto read = file_->read();
    if (!read) return read.error();
    text = std::move(*read);
  }
  if (built_ && text == built_from_) return build_error_;
  // Whatever happens below, these data are what this text gives.
  built_ = true;
  build_error_ = err::success;
  if (text) {
    if (build_(*text)) build_error_ = corrupt_;
  } else if (auto fault = build_(seed_)) {
    fatal(fmt::format("the seed of the stand-in's {} is valid: {}", what_, *fault));
  }
  built_from_ = std::move(text);
  return build_error_;
}

WinError StoreFile::change(const std::function<WinError()>& change, const std::function<std::string()>& dump) {
  if (!file_) {
    if (const WinError code = refresh()) return code;
    return change();
  }
  auto lock = file_->lock();
  if (!lock) return lock.error();
  if (const WinError code = refresh()) return code;
  if (const WinError code = change()) return code;
  std::string text = dump();
  if (auto written = file_->write(text); !written) {
    built_ = false;
    return written.error();
  }
  built_from_ = std::move(text);
  return err::success;
}

}  // namespace tt::platform::linux_backend
