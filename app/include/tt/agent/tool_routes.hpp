#pragma once
// The work behind the agent's routes to the PC tools and the macro engine: each takes
// its route's body as read (a body that did not read is handed back before any work),
// calls the tools or the engine with plain arguments, and writes the replies that are
// its own.

#include <string>
#include <string_view>
#include <vector>

#include "tt/agent/bodies.hpp"
#include "tt/consent/prompt_lock.hpp"
#include "tt/macros/engine.hpp"
#include "tt/macros/plan.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tools/cleaner.hpp"
#include "tt/tools/storage_report.hpp"

namespace tt::agent {

// /v1/storage: the report for the body's minimum size of a large file.
Result<tools::StorageReport> agent_storage_report(const platform::Platform& p, const Result<StorageBody>& body);

// /v1/cleaner/clean: the body's categories cleaned once the user agreed in a box naming
// `site`.
Result<std::vector<tools::CleanResult>> agent_clean(const platform::Platform& p, const Result<CleanBody>& body,
                                                    consent::PromptLock& prompt_lock, std::string_view site);

// /v1/apps/protect: the user's list replaced; the list stored.
Result<std::vector<std::string>> agent_protect_apps(const platform::Platform& p, const Protect& body);

// /v1/apps/close: the body's programs asked to close once the user agreed. The reply is
// the compact JSON list of results, written while the prompt lock is still held.
Result<std::string> agent_close_apps(const platform::Platform& p, const CloseBody& body, consent::PromptLock& prompts,
                                     std::string_view site);

// /v1/startup/set: the entry switched once the user agreed. The reply is the entry with
// its new state as compact JSON, written while the prompt lock is still held.
Result<std::string> agent_set_startup_entry(const platform::Platform& p, const StartupChange& change,
                                            consent::PromptLock& prompts, std::string_view site);

// /v1/macros/start: `plan` is the outcome of reading the body, `site` the requester
// named in the box.
Result<macros::MacroStatus> agent_start_macros(macros::MacroControl& control, const Result<macros::Plan>& plan,
                                               consent::PromptLock& prompt_lock, std::string_view site);

// The compact JSON body of a status reply: {"running":…,"paused":…,"count":…}.
std::string agent_macro_status_reply(const macros::MacroStatus& status);

}  // namespace tt::agent
