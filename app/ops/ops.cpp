#include "ops.hpp"

namespace tt::ops {

// The batch operations arrive with the backup store; until then every call says so.
namespace {
constexpr std::string_view kNotReady = "Tweak changes are not available in this build yet";
}

Result<ApplyReport> apply_selected_tweaks(platform::Platform&, spec::BackupStore&, const std::vector<std::string>&,
                                          bool, std::string_view) {
  return fail(std::string(kNotReady));
}

Result<std::vector<TweakStatus>> tweak_statuses(platform::Platform&, spec::BackupStore&,
                                                const std::vector<std::string>&) {
  return fail(std::string(kNotReady));
}

Result<std::vector<TweakReport>> restore_selected_tweaks(platform::Platform&, spec::BackupStore&,
                                                         const std::vector<std::string>&, std::string_view) {
  return fail(std::string(kNotReady));
}

std::string to_json(const ApplyReport&) { return "null"; }
std::string to_json(const std::vector<TweakReport>&) { return "[]"; }
std::string to_json(const std::vector<TweakStatus>&) { return "[]"; }

}  // namespace tt::ops
