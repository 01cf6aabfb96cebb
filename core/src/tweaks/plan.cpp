#include "tt/tweaks/plan.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tt/tweaks/power.hpp"
#include "tt/tweaks/registry.hpp"
#include "tt/tweaks/script.hpp"
#include "tt/text/text.hpp"

namespace tt::tweaks {
namespace {

constexpr std::size_t kShownStateChars = 60;

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool path_matches(std::string_view pattern, std::string_view path) {
  const auto wanted = split_path(pattern);
  const auto parts = split_path(path);
  if (wanted.size() != parts.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool ok = wanted[i] == "*" ? !parts[i].empty() : same_name(wanted[i], parts[i]);
    if (!ok) return false;
  }
  return true;
}

// The existing keys a path with "*" components stands for, in nested registry order.
std::vector<std::string> expand(const platform::Platform& p, Hive hive, std::string_view path) {
  std::vector<std::string> prefixes{""};
  for (std::string_view part : split_path(path)) {
    std::vector<std::string> next;
    for (const std::string& prefix : prefixes) {
      if (part == "*") {
        for (const std::string& sub : enum_subkeys(p, hive, prefix)) next.push_back(join_reg_path(prefix, sub));
      } else {
        next.push_back(join_reg_path(prefix, part));
      }
    }
    prefixes = std::move(next);
  }
  std::erase_if(prefixes, [&](const std::string& candidate) { return !reg_key_exists(p, hive, candidate); });
  return prefixes;
}

// Whether the key holds the value; a failed read is the plan's failure.
Result<bool> has_value(const platform::Platform& p, Hive hive, const std::string& path, std::string_view name) {
  auto value = read_reg_value(p, hive, path, name);
  if (!value) return fail(std::move(value.error()));
  return value->has_value();
}

Result<void> plan_reg(const platform::Platform& p, const RegOp& op, std::vector<PlanStep>& steps) {
  const auto parts = split_path(op.path);
  const bool wild = std::find(parts.begin(), parts.end(), "*") != parts.end();
  const std::vector<std::string> candidates = wild ? expand(p, op.hive, op.path) : std::vector{op.path};
  for (const std::string& path : candidates) {
    if (op.if_key_has) {
      auto has = has_value(p, op.hive, path, *op.if_key_has);
      if (!has) return fail(std::move(has.error()));
      if (!*has) continue;
    }
    if (op.if_value_exists) {
      auto has = has_value(p, op.hive, path, op.name);
      if (!has) return fail(std::move(has.error()));
      if (!*has) continue;
    }
    steps.push_back({RegTarget{op.hive, path, op.name}, op.value});
  }
  return {};
}

Result<void> plan_power(const platform::Platform& p, const PowerOp& op, std::vector<PlanStep>& steps) {
  for (const bool ac : {true, false}) {
    if (!ac && op.ac_only) break;
    auto index = read_power_index(p, op.subgroup, op.setting, ac);
    if (!index) return fail(std::move(index.error()));
    if (*index) steps.push_back({PowerTarget{op.subgroup, op.setting, ac}, Value(op.value)});
  }
  return {};
}

Result<void> plan_script(const platform::Platform& p, const ScriptOp& op, std::vector<PlanStep>& steps) {
  auto state = probe_script_state(p, op);
  if (!state) return fail(std::move(state.error()));
  if (*state) steps.push_back({ScriptTarget{op.key}, Value(op.want)});
  return {};
}

bool listed(const std::vector<std::string>& allowed, std::string_view state) {
  return std::find(allowed.begin(), allowed.end(), state) != allowed.end();
}

}  // namespace

Result<std::vector<PlanStep>> plan_steps(const platform::Platform& p, std::span<const Op> ops) {
  std::vector<PlanStep> steps;
  for (const Op& op : ops) {
    const Result<void> planned = std::visit(
        [&](const auto& o) -> Result<void> {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, RegOp>) return plan_reg(p, o, steps);
          else if constexpr (std::is_same_v<T, PowerOp>) return plan_power(p, o, steps);
          else return plan_script(p, o, steps);
        },
        op);
    if (!planned) return fail(planned.error());
  }
  return steps;
}

Result<std::optional<Value>> read_target_state(const platform::Platform& p, std::span<const Op> ops,
                                               const Target& target) {
  if (const auto* reg = std::get_if<RegTarget>(&target)) return read_reg_value(p, reg->hive, reg->path, reg->name);
  if (const auto* power = std::get_if<PowerTarget>(&target)) {
    auto index = read_power_index(p, power->subgroup, power->setting, power->ac);
    if (!index) return fail(std::move(index.error()));
    if (!*index) return std::optional<Value>();
    return std::optional<Value>(Value(**index));
  }
  auto op = find_script_op(ops, std::get<ScriptTarget>(target).key);
  if (!op) return fail(std::move(op.error()));
  return probe_script_state(p, **op);
}

Result<std::optional<Value>> probe_script_state(const platform::Platform& p, const ScriptOp& op) {
  auto output = run_script(p, op.probe);
  if (!output) return fail(std::move(output.error()));
  const std::string state(text::trim(*output));
  if (state.empty()) return std::optional<Value>();
  if (state == op.want || listed(op.allowed, state)) return std::optional<Value>(Value(state));
  return fail(fmt::format("Unexpected current state \"{}\"", text::truncate_chars(state, kShownStateChars)));
}

Result<void> write_target(const platform::Platform& p, std::span<const Op> ops, const Target& target,
                          const Value& value) {
  if (const auto* reg = std::get_if<RegTarget>(&target)) {
    return write_reg_value(p, reg->hive, reg->path, reg->name, value);
  }
  if (const auto* power = std::get_if<PowerTarget>(&target)) {
    const auto* index = std::get_if<std::uint32_t>(&value);
    if (index == nullptr) return fail("Power settings only take numeric values");
    return write_power_index(p, power->subgroup, power->setting, power->ac, *index);
  }
  const auto* state = std::get_if<std::string>(&value);
  if (state == nullptr) return fail("Script settings only take text states");
  auto op = find_script_op(ops, std::get<ScriptTarget>(target).key);
  if (!op) return fail(std::move(op.error()));
  Result<std::string> ran;
  if (*state == (*op)->want) {
    ran = run_script(p, (*op)->apply);
  } else if (listed((*op)->allowed, *state)) {
    const platform::EnvVar restore[] = {{"TT_VALUE", *state}};
    ran = run_script(p, (*op)->undo, restore);
  } else {
    return fail(fmt::format("Refusing to set unexpected state \"{}\"", *state));
  }
  if (!ran) return fail(std::move(ran.error()));
  return {};
}

bool ops_reach(std::span<const Op> ops, const Target& target) {
  return std::any_of(ops.begin(), ops.end(), [&](const Op& op) {
    if (const auto* reg = std::get_if<RegTarget>(&target)) {
      const auto* reg_op = std::get_if<RegOp>(&op);
      return reg_op != nullptr && reg_op->hive == reg->hive && same_name(reg_op->name, reg->name) &&
             path_matches(reg_op->path, reg->path);
    }
    if (const auto* power = std::get_if<PowerTarget>(&target)) {
      const auto* power_op = std::get_if<PowerOp>(&op);
      return power_op != nullptr && same_name(power_op->subgroup, power->subgroup) &&
             same_name(power_op->setting, power->setting) && (power->ac || !power_op->ac_only);
    }
    const auto* script_op = std::get_if<ScriptOp>(&op);
    return script_op != nullptr && script_op->key == std::get<ScriptTarget>(target).key;
  });
}

Result<const ScriptOp*> find_script_op(std::span<const Op> ops, std::string_view key) {
  for (const Op& op : ops) {
    if (const auto* script = std::get_if<ScriptOp>(&op); script != nullptr && script->key == key) return script;
  }
  return fail(fmt::format("Unknown setting {}", key));
}

std::string join_reg_path(std::string_view prefix, std::string_view component) {
  if (prefix.empty()) return std::string(component);
  return fmt::format("{}\\{}", prefix, component);
}

}  // namespace tt::tweaks
