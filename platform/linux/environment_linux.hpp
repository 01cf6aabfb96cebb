#pragma once
#include "tt/platform/desktop.hpp"
#include "tt/platform/environment.hpp"

namespace tt::platform::linux_backend {

// The process environment; values that are not valid UTF-8 read as unset.
class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// The stand-in's answer to "is this process elevated?", a setting.
class StandInElevation final : public Elevation {
 public:
  explicit StandInElevation(bool elevated) : elevated_(elevated) {}
  bool is_user_an_admin() const override { return elevated_; }

 private:
  bool elevated_;
};

// A modal GTK Yes/No dialog when a display exists; with no display no box can be
// shown, which counts as a refusal.
class GtkMessageBoxes final : public MessageBoxes {
 public:
  int show(std::string_view text, std::string_view caption, std::uint32_t style) override;
};

}  // namespace tt::platform::linux_backend
