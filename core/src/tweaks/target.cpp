#include "tt/tweaks/target.hpp"

#include <fmt/format.h>

namespace tt::tweaks {

std::string display_target(const Target& target) {
  struct Display {
    std::string operator()(const RegTarget& t) const {
      return fmt::format("{}\\{}\\{}", json::Enum<Hive>::names[static_cast<std::size_t>(t.hive)], t.path, t.name);
    }
    std::string operator()(const PowerTarget& t) const {
      return fmt::format("Power {} {}/{}", t.ac ? "AC" : "DC", t.subgroup, t.setting);
    }
    std::string operator()(const ScriptTarget& t) const { return fmt::format("Setting {}", t.key); }
  };
  return std::visit(Display{}, target);
}

}  // namespace tt::tweaks
