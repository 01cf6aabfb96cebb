#include "standin_settings.hpp"

#include "tt/text/paths.hpp"

namespace tt::platform::linux_backend {

StandInSettings standin_settings(const Environment& env) {
  StandInSettings s;
  if (auto dir = env.get("TARNVIK_STATE_DIR"); dir && !dir->empty()) {
    s.state_dir = text::path_from_utf8(*dir);
  } else if (auto xdg = env.get("XDG_STATE_HOME"); xdg && !xdg->empty()) {
    s.state_dir = text::path_from_utf8(*xdg) / "tarnvik-rereva";
  } else {
    const auto home = env.get("HOME");
    s.state_dir = text::path_from_utf8(home && !home->empty() ? *home : std::string("/tmp")) / ".local" /
                  "state" / "tarnvik-rereva";
  }
  if (auto elevated = env.get("TARNVIK_STANDIN_ELEVATED")) s.elevated = *elevated != "0";
  return s;
}

}  // namespace tt::platform::linux_backend
