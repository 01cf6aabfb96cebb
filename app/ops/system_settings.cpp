#include "system_settings.hpp"

namespace tt::ops {
namespace {

// Until the registry, power plan and script access are in place, every setting is out
// of reach and says so.
class Unreachable final : public SettingAccess {
 public:
  static constexpr std::string_view kWhy = "Windows settings can't be reached in this build yet";
  std::optional<std::string> check_requires(const spec::Tweak&) override { return std::nullopt; }
  Result<std::string> run_script(const std::string&) override { return fail(std::string(kWhy)); }
  Result<std::vector<PlanStep>> plan_steps(const std::vector<spec::Op>&) override { return fail(std::string(kWhy)); }
  Result<std::optional<spec::Value>> read(const std::vector<spec::Op>&, const spec::Target&) override {
    return fail(std::string(kWhy));
  }
  Result<void> write(const std::vector<spec::Op>&, const spec::Target&, const spec::Value&) override {
    return fail(std::string(kWhy));
  }
  Result<void> delete_value(const spec::RegTarget&) override { return fail(std::string(kWhy)); }
  Result<void> apply_active_scheme() override { return fail(std::string(kWhy)); }
};

}  // namespace

std::unique_ptr<SettingAccess> make_system_settings(platform::Platform&) { return std::make_unique<Unreachable>(); }

}  // namespace tt::ops
