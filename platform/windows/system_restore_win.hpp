#pragma once
// System Restore's client library behind the platform interface, loaded when first
// needed.

#include <mutex>
#include <string>

#include "tt/platform/system_restore.hpp"

namespace tt::platform::windows {

class Win32SystemRestore final : public SystemRestore {
 public:
  // `library` is System Restore's client library; tests name one that does not exist.
  explicit Win32SystemRestore(std::wstring library = L"srclient.dll") : library_(std::move(library)) {}
  Status set_restore_point(std::uint32_t event_type, std::uint32_t point_type, std::int64_t sequence,
                           std::string_view description) override;

 private:
  // The library's entry point, or why it could not be had. Looked up once, on first
  // use; a failed lookup keeps its own error, so every later request reports the same
  // cause rather than whatever error the thread met last.
  struct Entry {
    void* call = nullptr;
    WinError error = 0;
  };
  const Entry& entry();

  std::wstring library_;
  std::once_flag once_;
  Entry entry_;
};

}  // namespace tt::platform::windows
