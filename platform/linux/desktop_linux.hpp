#pragma once
// The desktop of the Linux build: a GTK dialog for the Yes/No box, and the stand-in's
// setting for whether the process runs elevated.

#include "tt/platform/desktop.hpp"

namespace tt::platform::linux_backend {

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
