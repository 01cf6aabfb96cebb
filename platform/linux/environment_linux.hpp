#pragma once
#include "tt/platform/environment.hpp"

namespace tt::platform::linux_backend {

// The process environment; values that are not valid UTF-8 read as unset.
class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// Linux's own settings that name folders of this machine (HOME, XDG_STATE_HOME...): the
// values as the bytes they are, since a Linux name need not be UTF-8 and reading such a
// folder as unset would quietly put the stand-in's state somewhere else.
class PosixPathEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace tt::platform::linux_backend
