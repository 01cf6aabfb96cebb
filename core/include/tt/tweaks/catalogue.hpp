#pragma once
// The tweak catalogue: the Windows settings the program knows how to change. The
// catalogue built into the program is parsed once, on first use, and never changes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/result.hpp"

namespace tt::tweaks {

// A registry value of a type other than REG_DWORD and REG_SZ, kept exactly as stored.
struct RawValue {
  std::uint32_t vtype = 0;          // Windows registry type code
  std::vector<std::uint8_t> bytes;  // the data as stored
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

// A setting's value: "dword" (also a power-setting index or ...), "sz" (text, also a
// script state) or "raw". Equality is structural.
using Value = std::variant<std::uint32_t, std::string, RawValue>;

enum class Hive : std::uint8_t { hklm = 0, hkcu = 1 };

struct Requires {
  std::optional<std::uint32_t> min_build;
  std::optional<std::uint32_t> max_build;
  std::vector<std::string> gpu;  // "nvidia", "amd", "intel"
  std::vector<std::string> cpu;  // "intel", "amd"
};

// One registry value. A path component that is exactly "*" stands for every subkey.
struct RegOp {
  Hive hive = Hive::hklm;
  std::string path;
  std::string name;
  Value value;
  bool if_value_exists = false;
  std::optional<std::string> if_key_has;
};

// One setting of the active power scheme; `ac_only` leaves the battery index alone.
struct PowerOp {
  std::string subgroup;
  std::string setting;
  std::uint32_t value = 0;
  bool ac_only = false;
};

// One setting read and changed by PowerShell scripts.
struct ScriptOp {
  std::string key;
  std::string probe;
  std::string apply;
  std::string undo;
  std::string want;
  std::vector<std::string> allowed;
};

using Op = std::variant<RegOp, PowerOp, ScriptOp>;

struct Tweak {
  std::string id;
  std::string label;
  bool reboot = false;
  std::vector<Op> ops;
  std::optional<std::string> unsupported;
  std::optional<Requires> requires_;
  std::optional<std::string> diagnostic;
};

struct Spec {
  std::uint32_t version = 0;
  std::vector<Tweak> tweaks;
};

// "dword" / "sz" / "raw": the name of a value's variant, as written in JSON.
std::string_view value_type_name(const Value& v);

// Parses catalogue text; a fault is "Invalid tweak spec: {}" with the line and column.
Result<Spec> parse_catalogue(std::string_view text);

// The catalogue built into the program, parsed on the first call from any thread.
// A built-in catalogue that does not parse stops the program.
const Spec& init_builtin_spec();

// The first tweak whose id equals `id` byte for byte, or nullptr.
const Tweak* find_tweak(std::span<const Tweak> tweaks, std::string_view id);

}  // namespace tt::tweaks

namespace tt::json {

template <>
struct Record<tweaks::RawValue> {
  static constexpr std::string_view name = "RawValue";
  static constexpr auto fields =
      std::make_tuple(required("vtype", &tweaks::RawValue::vtype), required("bytes", &tweaks::RawValue::bytes));
};

template <>
struct AdjacentlyTagged<tweaks::Value> {
  static constexpr std::string_view name = "Value";
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "data";
  static constexpr std::array<std::string_view, 3> names = {"dword", "sz", "raw"};
};

template <>
struct Enum<tweaks::Hive> {
  static constexpr std::array<std::string_view, 2> names = {"HKLM", "HKCU"};
};

template <>
struct Record<tweaks::Requires> {
  static constexpr std::string_view name = "Requires";
  static constexpr auto fields = std::make_tuple(
      optional("minBuild", &tweaks::Requires::min_build), optional("maxBuild", &tweaks::Requires::max_build),
      defaulted("gpu", &tweaks::Requires::gpu), defaulted("cpu", &tweaks::Requires::cpu));
};

template <>
struct Record<tweaks::RegOp> {
  static constexpr std::string_view name = "RegOp";
  static constexpr auto fields = std::make_tuple(
      required("hive", &tweaks::RegOp::hive), required("path", &tweaks::RegOp::path),
      required("name", &tweaks::RegOp::name), required("value", &tweaks::RegOp::value),
      defaulted("ifValueExists", &tweaks::RegOp::if_value_exists),
      optional("ifKeyHas", &tweaks::RegOp::if_key_has));
};

template <>
struct Record<tweaks::PowerOp> {
  static constexpr std::string_view name = "PowerOp";
  static constexpr auto fields = std::make_tuple(
      required("subgroup", &tweaks::PowerOp::subgroup), required("setting", &tweaks::PowerOp::setting),
      required("value", &tweaks::PowerOp::value), defaulted("acOnly", &tweaks::PowerOp::ac_only));
};

template <>
struct Record<tweaks::ScriptOp> {
  static constexpr std::string_view name = "ScriptOp";
  static constexpr auto fields = std::make_tuple(
      required("key", &tweaks::ScriptOp::key), required("probe", &tweaks::ScriptOp::probe),
      required("apply", &tweaks::ScriptOp::apply), required("undo", &tweaks::ScriptOp::undo),
      required("want", &tweaks::ScriptOp::want), required("allowed", &tweaks::ScriptOp::allowed));
};

template <>
struct InternallyTagged<tweaks::Op> {
  static constexpr std::string_view name = "Op";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names = {"reg", "power", "script"};
};

template <>
struct Record<tweaks::Tweak> {
  static constexpr std::string_view name = "Tweak";
  static constexpr auto fields = std::make_tuple(
      required("id", &tweaks::Tweak::id), required("label", &tweaks::Tweak::label),
      required("reboot", &tweaks::Tweak::reboot), required("ops", &tweaks::Tweak::ops),
      optional("unsupported", &tweaks::Tweak::unsupported), optional("requires", &tweaks::Tweak::requires_),
      optional("diagnostic", &tweaks::Tweak::diagnostic));
};

template <>
struct Record<tweaks::Spec> {
  static constexpr std::string_view name = "Spec";
  static constexpr auto fields =
      std::make_tuple(required("version", &tweaks::Spec::version), required("tweaks", &tweaks::Spec::tweaks));
};

}  // namespace tt::json
