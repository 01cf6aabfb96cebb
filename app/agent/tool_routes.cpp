#include "tt/agent/tool_routes.hpp"

#include "tt/json/record.hpp"
#include "tt/tools/close_programs.hpp"
#include "tt/tools/programs.hpp"
#include "tt/tools/startup_apps.hpp"

namespace tt::agent {

Result<tools::StorageReport> agent_storage_report(const platform::Platform& p, const Result<StorageBody>& body) {
  if (!body) return fail(body.error());
  return tools::build_storage_report(p, body->min_large_bytes);
}

Result<std::vector<tools::CleanResult>> agent_clean(const platform::Platform& p, const Result<CleanBody>& body,
                                                    consent::PromptLock& prompt_lock, std::string_view site) {
  if (!body) return fail(body.error());
  return tools::clean_with_consent(p, body->ids, prompt_lock, site);
}

Result<std::vector<std::string>> agent_protect_apps(const platform::Platform& p, const Protect& body) {
  return tools::replace_protected_apps(p, body.exes);
}

Result<std::string> agent_close_apps(const platform::Platform& p, const CloseBody& body, consent::PromptLock& prompts,
                                     std::string_view site) {
  auto closed = tools::close_with_consent(p, body.exes, prompts, site);
  if (!closed) return fail(std::move(closed.error()));
  // Written before `closed` lets the prompt lock go, so no other box opens before it.
  return json::to_compact(closed->value);
}

Result<std::string> agent_set_startup_entry(const platform::Platform& p, const StartupChange& change,
                                            consent::PromptLock& prompts, std::string_view site) {
  auto changed = tools::set_startup_entry_with_consent(p, change.id, change.enabled, prompts, site);
  if (!changed) return fail(std::move(changed.error()));
  // Written before `changed` lets the prompt lock go, so no other box opens before it.
  return json::to_compact(changed->value);
}

Result<macros::MacroStatus> agent_start_macros(macros::MacroControl& control, const Result<macros::Plan>& plan,
                                               consent::PromptLock& prompt_lock, std::string_view site) {
  if (!plan) return fail(plan.error());
  return macros::start_macros(control, *plan, prompt_lock, site);
}

std::string agent_macro_status_reply(const macros::MacroStatus& status) { return json::to_compact(status); }

}  // namespace tt::agent
