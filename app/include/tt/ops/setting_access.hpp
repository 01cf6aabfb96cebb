#pragma once
// What apply, status and restore need from the engine to reach one tweak's settings on
// this PC. The program binds it to the registry, the power plan and PowerShell; tests
// bind it to fakes that fail or record on demand.

#include <optional>
#include <string>
#include <vector>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tweaks/backup.hpp"
#include "tt/tweaks/catalogue.hpp"
#include "tt/tweaks/plan.hpp"

namespace tt::ops {

using tweaks::PlanStep;

class SettingAccess {
 public:
  virtual ~SettingAccess() = default;
  // Nothing when the tweak may be used on this PC, else the reason.
  virtual std::optional<std::string> check_requires(const tweaks::Tweak& tweak) = 0;
  // Runs a read-only check script; its trimmed output.
  virtual Result<std::string> run_script(const std::string& script) = 0;
  virtual Result<std::vector<PlanStep>> plan_steps(const std::vector<tweaks::Op>& ops) = 0;
  virtual Result<std::optional<tweaks::Value>> read(const std::vector<tweaks::Op>& ops, const tweaks::Target& target) = 0;
  virtual Result<void> write(const std::vector<tweaks::Op>& ops, const tweaks::Target& target,
                             const tweaks::Value& value) = 0;
  // Deletes a registry value; a missing key or value counts as deleted.
  virtual Result<void> delete_value(const tweaks::RegTarget& target) = 0;
  // Applies the active power scheme again, so written indexes take effect.
  virtual Result<void> apply_active_scheme() = 0;
};

}  // namespace tt::ops
