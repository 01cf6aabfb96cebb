#pragma once
// The identity of one concrete setting on this PC: what plans, backups and reports name.

#include <string>
#include <variant>

#include "tt/json/record.hpp"
#include "tt/tweaks/catalogue.hpp"

namespace tt::tweaks {

// One registry value, its path with every "*" resolved.
struct RegTarget {
  Hive hive = Hive::hklm;
  std::string path;
  std::string name;
  friend bool operator==(const RegTarget&, const RegTarget&) = default;
};

// One index of a power setting in the active scheme: AC (plugged in) or DC (battery).
struct PowerTarget {
  std::string subgroup;  // as the catalogue writes it
  std::string setting;
  bool ac = true;
  friend bool operator==(const PowerTarget&, const PowerTarget&) = default;
};

// A scripted setting: the key of one of its tweak's script operations.
struct ScriptTarget {
  std::string key;
  friend bool operator==(const ScriptTarget&, const ScriptTarget&) = default;
};

using Target = std::variant<RegTarget, PowerTarget, ScriptTarget>;

// How reports name a setting: "HKLM\path\name", "Power AC sub/setting", "Setting key".
std::string display_target(const Target& target);

}  // namespace tt::tweaks

// The JSON form, as the backup file stores a target: tagged by "kind".
namespace tt::json {

template <>
struct Record<tweaks::RegTarget> {
  static constexpr std::string_view name = "RegTarget";
  static constexpr auto fields = std::make_tuple(required("hive", &tweaks::RegTarget::hive),
                                                 required("path", &tweaks::RegTarget::path),
                                                 required("name", &tweaks::RegTarget::name));
};

template <>
struct Record<tweaks::PowerTarget> {
  static constexpr std::string_view name = "PowerTarget";
  static constexpr auto fields = std::make_tuple(required("subgroup", &tweaks::PowerTarget::subgroup),
                                                 required("setting", &tweaks::PowerTarget::setting),
                                                 required("ac", &tweaks::PowerTarget::ac));
};

template <>
struct Record<tweaks::ScriptTarget> {
  static constexpr std::string_view name = "ScriptTarget";
  static constexpr auto fields = std::make_tuple(required("key", &tweaks::ScriptTarget::key));
};

template <>
struct InternallyTagged<tweaks::Target> {
  static constexpr std::string_view name = "Target";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names = {"reg", "power", "script"};
};

}  // namespace tt::json
