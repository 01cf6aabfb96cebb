#pragma once
// Turning a tweak's operations into the concrete settings they change on this PC, and
// reading and writing one such setting.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tweaks/catalogue.hpp"
#include "tt/tweaks/target.hpp"

namespace tt::tweaks {

// One change a tweak makes: where, and the value it wants there.
struct PlanStep {
  Target target;
  Value wanted;
  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

// The steps of a tweak's operations, in their order:
// - a registry operation: its path, or for a path with "*" components every existing
//   key it matches, in nested registry order (keys that cannot be opened drop out);
//   a missing key of a path without "*" is planned anyway (writing creates it). With
//   `ifKeyHas` only keys holding that value, with `ifValueExists` only keys already
//   holding the operation's value;
// - a power operation: its AC index, then (unless `acOnly`) its DC index, each only
//   when the PC has the setting;
// - a script operation: one step when its probe finds a state.
// The first read that fails ends the plan with its message.
Result<std::vector<PlanStep>> plan_steps(const platform::Platform& p, std::span<const Op> ops);

// The target's current value, or nothing when it is absent. A script target is
// looked up among `ops` and probed.
Result<std::optional<Value>> read_target_state(const platform::Platform& p, std::span<const Op> ops,
                                               const Target& target);

// Runs the probe: its trimmed output as "sz" when it is `want` or one of `allowed`,
// nothing when empty, else "Unexpected current state "{}"" (the first 60 characters).
Result<std::optional<Value>> probe_script_state(const platform::Platform& p, const ScriptOp& op);

// Writes `value` to the target. A power target takes only "dword" and a script
// target only "sz" states: `want` runs `apply`, a state of `allowed` runs `undo` with
// TT_VALUE set to it, and any other text is refused.
Result<void> write_target(const platform::Platform& p, std::span<const Op> ops, const Target& target,
                          const Value& value);

// Whether planning `ops` could give `target` on some PC: a registry operation of the
// same hive and value name whose path matches component by component, each "*"
// standing for one key name (names compared as Windows does, ignoring case); a power
// operation of the same setting, whose DC index only when it is not `acOnly`; a script
// operation with the key. A backup entry that fails this was not written by this tweak.
bool ops_reach(std::span<const Op> ops, const Target& target);

// The first script operation with this key, or "Unknown setting {}".
Result<const ScriptOp*> find_script_op(std::span<const Op> ops, std::string_view key);

// "{prefix}\{component}", or the component alone after an empty prefix.
std::string join_reg_path(std::string_view prefix, std::string_view component);

}  // namespace tt::tweaks
