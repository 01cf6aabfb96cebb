#pragma once
// What apply, status and restore need from the engine to reach one tweak's settings on
// this PC. The program binds it to the registry, the power plan and PowerShell; tests
// bind it to fakes that fail or record on demand.

#include <optional>
#include <string>
#include <vector>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/spec/backup.hpp"
#include "tt/spec/catalogue.hpp"
#include "tt/spec/plan.hpp"

namespace tt::ops {

using spec::PlanStep;

class SettingAccess {
 public:
  virtual ~SettingAccess() = default;
  // Nothing when the tweak may be used on this PC, else the reason.
  virtual std::optional<std::string> check_requires(const spec::Tweak& tweak) = 0;
  // Runs a read-only check script; its trimmed output.
  virtual Result<std::string> run_script(const std::string& script) = 0;
  virtual Result<std::vector<PlanStep>> plan_steps(const std::vector<spec::Op>& ops) = 0;
  virtual Result<std::optional<spec::Value>> read(const std::vector<spec::Op>& ops, const spec::Target& target) = 0;
  virtual Result<void> write(const std::vector<spec::Op>& ops, const spec::Target& target,
                             const spec::Value& value) = 0;
  // Deletes a registry value; a missing key or value counts as deleted.
  virtual Result<void> delete_value(const spec::RegTarget& target) = 0;
  // Applies the active power scheme again, so written indexes take effect.
  virtual Result<void> apply_active_scheme() = 0;
};

}  // namespace tt::ops
