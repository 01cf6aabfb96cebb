#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tt::platform {

// The process environment. A variable that is unset, or whose value is not valid
// Unicode, reads as nothing.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

}  // namespace tt::platform
