#include "system_settings.hpp"

#include "tt/spec/plan.hpp"
#include "tt/spec/power.hpp"
#include "tt/spec/registry.hpp"
#include "tt/spec/requires.hpp"
#include "tt/spec/script.hpp"

namespace tt::ops {
namespace {

// The registry, the active power plan and PowerShell of this PC.
class SystemSettings final : public SettingAccess {
 public:
  explicit SystemSettings(platform::Platform& platform) : p_(platform) {}

  std::optional<std::string> check_requires(const spec::Tweak& tweak) override {
    return spec::check_requires(p_, tweak);
  }
  Result<std::string> run_script(const std::string& script) override { return spec::run_script(p_, script, {}); }
  Result<std::vector<PlanStep>> plan_steps(const std::vector<spec::Op>& ops) override {
    return spec::plan_steps(p_, ops);
  }
  Result<std::optional<spec::Value>> read(const std::vector<spec::Op>& ops, const spec::Target& target) override {
    return spec::read_target_state(p_, ops, target);
  }
  Result<void> write(const std::vector<spec::Op>& ops, const spec::Target& target,
                     const spec::Value& value) override {
    return spec::write_target(p_, ops, target, value);
  }
  Result<void> delete_value(const spec::RegTarget& target) override {
    return spec::delete_reg_value(p_, target.hive, target.path, target.name);
  }
  Result<void> apply_active_scheme() override { return spec::apply_active_scheme(p_); }

 private:
  platform::Platform& p_;
};

}  // namespace

std::unique_ptr<SettingAccess> make_system_settings(platform::Platform& platform) {
  return std::make_unique<SystemSettings>(platform);
}

}  // namespace tt::ops
