#include "tt/ops/system_settings.hpp"

#include "tt/tweaks/plan.hpp"
#include "tt/tweaks/power.hpp"
#include "tt/tweaks/registry.hpp"
#include "tt/tweaks/requires.hpp"
#include "tt/tweaks/script.hpp"

namespace tt::ops {
namespace {

// The registry, the active power plan and PowerShell of this PC.
class SystemSettings final : public SettingAccess {
 public:
  explicit SystemSettings(platform::Platform& platform) : p_(platform) {}

  std::optional<std::string> check_requires(const tweaks::Tweak& tweak) override {
    return tweaks::check_requires(p_, tweak);
  }
  Result<std::string> run_script(const std::string& script) override { return tweaks::run_script(p_, script, {}); }
  Result<std::vector<PlanStep>> plan_steps(const std::vector<tweaks::Op>& ops) override {
    return tweaks::plan_steps(p_, ops);
  }
  Result<std::optional<tweaks::Value>> read(const std::vector<tweaks::Op>& ops, const tweaks::Target& target) override {
    return tweaks::read_target_state(p_, ops, target);
  }
  Result<void> write(const std::vector<tweaks::Op>& ops, const tweaks::Target& target,
                     const tweaks::Value& value) override {
    return tweaks::write_target(p_, ops, target, value);
  }
  Result<void> delete_value(const tweaks::RegTarget& target) override {
    return tweaks::delete_reg_value(p_, target.hive, target.path, target.name);
  }
  Result<void> apply_active_scheme() override { return tweaks::apply_active_scheme(p_); }

 private:
  platform::Platform& p_;
};

}  // namespace

std::unique_ptr<SettingAccess> make_system_settings(platform::Platform& platform) {
  return std::make_unique<SystemSettings>(platform);
}

}  // namespace tt::ops
