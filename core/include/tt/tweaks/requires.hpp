#pragma once
// Whether a tweak's requirements (Windows build range, graphics and processor vendors)
// hold on this PC.

#include <optional>
#include <string>

#include "tt/platform/platform.hpp"
#include "tt/tweaks/catalogue.hpp"

namespace tt::tweaks {

// Nothing when the tweak may be used here, else the reason, for example "Needs Windows
// build 22000 or newer (this PC is on 19045).". The facts are read from the registry
// anew on every call, and only for a tweak that has requirements. A fact that cannot
// be read never excludes a tweak.
std::optional<std::string> check_requires(const platform::Platform& p, const Tweak& tweak);

}  // namespace tt::tweaks
