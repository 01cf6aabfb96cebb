#pragma once
#include "tt/platform/environment.hpp"

namespace tt::platform::linux_backend {

// The process environment; values that are not valid UTF-8 read as unset.
class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace tt::platform::linux_backend
