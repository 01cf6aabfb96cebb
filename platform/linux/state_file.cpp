#include "state_file.hpp"

#include <fmt/format.h>

#include "tt/fatal.hpp"
#include "tt/files/atomic_file.hpp"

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
  if (auto written = tt::files::write_file_atomically(*files_, path_, text); !written) {
    return sys_fail(written.error().error);
  }
  return {};
}

WinError StoreFile::load_once(const Build& build, WinError corrupt) {
  if (loaded_) return load_error_;
  loaded_ = true;
  std::optional<std::string> text;
  if (file_) {
    auto read = file_->read();
    if (!read) return load_error_ = read.error();
    text = std::move(*read);
  }
  if (text) {
    if (build(*text)) load_error_ = corrupt;
  } else if (auto fault = build(seed_)) {
    fatal(fmt::format("the seed of the stand-in's {} is valid: {}", what_, *fault));
  }
  return load_error_;
}

WinError StoreFile::save(const std::function<std::string()>& dump) const {
  if (!file_) return err::success;
  auto written = file_->write(dump());
  return written ? err::success : written.error();
}

}  // namespace tt::platform::linux_backend
