#pragma once
// The identity of one concrete setting on this PC: what plans, backups and reports name.

#include <string>
#include <variant>

#include "tt/json/record.hpp"
#include "tt/spec/catalogue.hpp"

namespace tt::spec {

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

}  // namespace tt::spec

// The JSON form, as the backup file stores a target: tagged by "kind".
namespace tt::json {

template <>
struct Record<spec::RegTarget> {
  static constexpr std::string_view name = "RegTarget";
  static constexpr auto fields = std::make_tuple(required("hive", &spec::RegTarget::hive),
                                                 required("path", &spec::RegTarget::path),
                                                 required("name", &spec::RegTarget::name));
};

template <>
struct Record<spec::PowerTarget> {
  static constexpr std::string_view name = "PowerTarget";
  static constexpr auto fields = std::make_tuple(required("subgroup", &spec::PowerTarget::subgroup),
                                                 required("setting", &spec::PowerTarget::setting),
                                                 required("ac", &spec::PowerTarget::ac));
};

template <>
struct Record<spec::ScriptTarget> {
  static constexpr std::string_view name = "ScriptTarget";
  static constexpr auto fields = std::make_tuple(required("key", &spec::ScriptTarget::key));
};

template <>
struct InternallyTagged<spec::Target> {
  static constexpr std::string_view name = "Target";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names = {"reg", "power", "script"};
};

}  // namespace tt::json
