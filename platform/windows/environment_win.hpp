#pragma once
// The process environment through Win32.

#include "tt/platform/environment.hpp"

namespace tt::platform::windows {

class Win32Environment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace tt::platform::windows
