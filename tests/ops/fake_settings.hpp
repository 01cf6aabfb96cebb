#pragma once
// The settings of a pretend PC, by display text, with faults on demand. Planning follows
// the real rules for paths without "*": one step per registry op, AC (and DC) per power
// op where the setting exists, one per script op whose state is present. Every write,
// delete and re-applied power scheme is noted in a shared event log.

#include <functional>
#include <map>
#include <set>

#include "tt/ops/ops.hpp"

namespace tt::testing {

class FakeSettings final : public ops::SettingAccess {
 public:
  explicit FakeSettings(std::function<void(std::string)> note) : note_(std::move(note)) {}

  std::map<std::string, tweaks::Value> values;     // present settings, by display text
  std::set<std::string> power_settings;           // "sub/setting" pairs this PC has
  std::map<std::string, std::string> read_faults, write_faults, delete_faults;
  std::set<std::string> ignores_writes;           // writes that report success but change nothing
  std::optional<std::string> scheme_fault;
  std::optional<std::string> requires_reason;     // for tweaks that have requirements
  std::map<std::string, std::string> script_faults;  // by script text
  int scheme_applied = 0;
  int scripts_run = 0;

  void set(const tweaks::Target& t, tweaks::Value v) { values[tweaks::display_target(t)] = std::move(v); }
  std::optional<tweaks::Value> get(const tweaks::Target& t) const {
    const auto it = values.find(tweaks::display_target(t));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> check_requires(const tweaks::Tweak& tweak) override {
    return tweak.requires_ ? requires_reason : std::nullopt;
  }
  // A check script "prints" its own text.
  Result<std::string> run_script(const std::string& script) override {
    ++scripts_run;
    if (const auto it = script_faults.find(script); it != script_faults.end()) return fail(it->second);
    return script;
  }

  Result<std::vector<ops::PlanStep>> plan_steps(const std::vector<tweaks::Op>& ops) override {
    std::vector<ops::PlanStep> steps;
    for (const tweaks::Op& op : ops) {
      if (const auto* reg = std::get_if<tweaks::RegOp>(&op)) {
        steps.push_back({tweaks::RegTarget{reg->hive, reg->path, reg->name}, reg->value});
      } else if (const auto* power = std::get_if<tweaks::PowerOp>(&op)) {
        if (!power_settings.contains(power->subgroup + "/" + power->setting)) continue;
        steps.push_back({tweaks::PowerTarget{power->subgroup, power->setting, true}, tweaks::Value(power->value)});
        if (!power->ac_only) {
          steps.push_back({tweaks::PowerTarget{power->subgroup, power->setting, false}, tweaks::Value(power->value)});
        }
      } else if (const auto* script = std::get_if<tweaks::ScriptOp>(&op)) {
        const tweaks::ScriptTarget target{script->key};
        if (get(target)) steps.push_back({target, tweaks::Value(script->want)});
      }
    }
    return steps;
  }

  Result<std::optional<tweaks::Value>> read(const std::vector<tweaks::Op>&, const tweaks::Target& t) override {
    if (const auto it = read_faults.find(tweaks::display_target(t)); it != read_faults.end()) return fail(it->second);
    return get(t);
  }

  Result<void> write(const std::vector<tweaks::Op>&, const tweaks::Target& t, const tweaks::Value& v) override {
    const std::string key = tweaks::display_target(t);
    if (const auto it = write_faults.find(key); it != write_faults.end()) return fail(it->second);
    note_("write " + key);
    if (!ignores_writes.contains(key)) values[key] = v;
    return {};
  }

  Result<void> delete_value(const tweaks::RegTarget& t) override {
    const std::string key = tweaks::display_target(t);
    if (const auto it = delete_faults.find(key); it != delete_faults.end()) return fail(it->second);
    note_("delete " + key);
    values.erase(key);
    return {};
  }

  Result<void> apply_active_scheme() override {
    ++scheme_applied;
    note_("apply power scheme");
    if (scheme_fault) return fail(*scheme_fault);
    return {};
  }

 private:
  std::function<void(std::string)> note_;
};

}  // namespace tt::testing
