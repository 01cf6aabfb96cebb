#include "tt/tools/close_programs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "tt/consent/confirm.hpp"
#include "tt/tools/processes.hpp"
#include "tt/tools/programs.hpp"

namespace tt::tools {
namespace {

// A close target: the result it fills and the name it watches.
struct Target {
  std::size_t result;
  std::string exe;
};

std::uint32_t count_named(const platform::Platform& p, const std::vector<RunningProcess>& snapshot,
                          std::string_view exe) {
  return static_cast<std::uint32_t>(std::count_if(snapshot.begin(), snapshot.end(), [&](const RunningProcess& e) {
    return e.exe == exe && in_callers_session(p, e);
  }));
}

std::string joined_lines(std::span<const std::string> names) {
  return fmt::format("{}", fmt::join(names, "\n"));
}

// Starts the result of one requested name: its normal form when it may be closed, or
// nothing when the result is complete already (not a program name, or protected).
std::optional<std::string> closable_name(const std::string& requested, std::span<const std::string> user_list,
                                         CloseAppResult& r) {
  const auto exe = normalize_program_name(requested);
  r.exe = exe.value_or(requested);
  if (!exe) {
    r.message = std::string(kNotAProgramName);
    return std::nullopt;
  }
  if (is_protected_program(*exe, user_list)) {
    r.message = std::string(kProtectedKeptOpen);
    return std::nullopt;
  }
  return exe;
}

// When the user's list cannot be read, any name may be one the user protected: none is
// closed or shown in a box, and each says why, unless a built-in table keeps it anyway.
std::vector<CloseAppResult> kept_without_user_list(std::span<const std::string> names, const std::string& why) {
  std::vector<CloseAppResult> results;
  for (const std::string& requested : names.first(std::min(names.size(), kMaxCloseNames))) {
    CloseAppResult& r = results.emplace_back();
    if (closable_name(requested, {}, r)) r.message = why;
  }
  return results;
}

std::string snapshot_failure(const platform::Platform& p, platform::WinError error) {
  return fmt::format("Couldn't list processes: {}", platform::hresult_error_text(p.errors, error));
}

}  // namespace

std::vector<CloseAppResult> close_programs(const platform::Platform& p, std::span<const std::string> names,
                                           std::span<const std::string> user_list) {
  const auto snapshot = take_process_snapshot(p);
  std::vector<CloseAppResult> results;
  std::vector<Target> targets;
  for (const std::string& requested : names.first(std::min(names.size(), kMaxCloseNames))) {
    CloseAppResult& r = results.emplace_back();
    const auto exe = closable_name(requested, user_list, r);
    if (!exe) continue;
    // Without a list nothing is known to run or to have ended, so nothing is asked.
    if (!snapshot) {
      r.message = snapshot_failure(p, snapshot.error());
      continue;
    }
    // Only this session's processes: another user's windows are not on this desktop,
    // and their programs are not ours to close.
    std::vector<const RunningProcess*> processes;
    for (const RunningProcess& e : *snapshot) {
      if (e.exe == *exe && in_callers_session(p, e)) processes.push_back(&e);
    }
    if (processes.empty()) {
      r.message = std::string(kAlreadyClosed);
      continue;
    }
    const auto count = static_cast<std::uint32_t>(processes.size());
    r.requested = r.still_running = count;
    // Windows are asked to close only for ids that still name the listed processes. A
    // process the list could not tie to its id (one that cannot be opened) is never
    // asked; whether it shows a window tells only why it stays open.
    WindowCollector windows;
    windows.mode = WindowCollector::Mode::windows;
    WindowCollector unasked;
    unasked.mode = WindowCollector::Mode::windows;
    for (const RunningProcess* e : processes) {
      if (!e->created) {
        unasked.wanted.push_back(e->pid);
      } else if (still_same_process(p, *e)) {
        windows.wanted.push_back(e->pid);
      }
    }
    if (!windows.wanted.empty() || !unasked.wanted.empty()) {
      collect_windows(p, {&windows, &unasked});
    }
    if (windows.windows.empty()) {
      r.message = std::string(unasked.windows.empty() ? kNoWindow : kStillOpen);
      continue;
    }
    for (const std::uint64_t window : windows.windows) p.windows.request_close(window);
    targets.push_back({results.size() - 1, *exe});
  }

  const std::uint64_t deadline = p.machine.tick_count_ms() + kCloseWatchMs;
  for (;;) {
    const auto now = take_process_snapshot(p);
    if (targets.empty()) break;
    // A list that cannot be taken shows nothing ending: the last counts stand, and the
    // next list is tried until the deadline.
    if (now) {
      for (const Target& t : targets) {
        CloseAppResult& r = results[t.result];
        r.still_running = count_named(p, *now, t.exe);
        r.closed = r.requested > r.still_running ? r.requested - r.still_running : 0;
      }
    }
    const bool any_left = std::any_of(targets.begin(), targets.end(),
                                      [&](const Target& t) { return results[t.result].still_running > 0; });
    if (!any_left || p.machine.tick_count_ms() >= deadline) break;
    p.machine.sleep_ms(kCloseCheckMs);
  }
  for (const Target& t : targets) {
    CloseAppResult& r = results[t.result];
    if (r.still_running > 0) r.message = std::string(r.closed > 0 ? kPartlyClosed : kStillOpen);
  }
  return results;
}

Result<consent::Consented<std::vector<CloseAppResult>>> close_with_consent(const platform::Platform& p,
                                                                           std::span<const std::string> names,
                                                                           consent::PromptLock& prompts,
                                                                           std::string_view site) {
  const auto loaded = load_protected_apps(p);
  if (!loaded) {
    return consent::Consented<std::vector<CloseAppResult>>{kept_without_user_list(names, loaded.error()), {}};
  }
  const std::vector<std::string>& user_list = *loaded;
  std::vector<std::string> shown;
  for (const std::string& name : names) {
    if (shown.size() == kMaxCloseNames) break;
    auto exe = normalize_program_name(name);
    if (exe && !is_protected_program(*exe, user_list)) shown.push_back(std::move(*exe));
  }
  if (shown.empty()) return consent::Consented<std::vector<CloseAppResult>>{close_programs(p, names, user_list), {}};

  auto agreed = consent::ask(
      prompts, p.boxes,
      fmt::format("Close these apps for {}?\n\n{}\n\nEach app is asked to close like clicking X, so it can ask you to "
                  "save. Save any open work first. Nothing is force-closed.",
                  site, joined_lines(shown)));
  if (!agreed) return fail(std::move(agreed.error()));
  return consent::Consented<std::vector<CloseAppResult>>{close_programs(p, names, user_list), std::move(*agreed)};
}

Result<std::string> check_close_name(std::string_view name) {
  auto exe = normalize_program_name(name);
  if (!exe) return fail(fmt::format("{} isn't a valid program name", name));
  if (std::find(builtin_protected_programs.begin(), builtin_protected_programs.end(), *exe) !=
      builtin_protected_programs.end()) {
    return fail(fmt::format("{} is protected and was not closed", name));
  }
  return std::move(*exe);
}

Result<std::vector<std::string>> validate_close_targets(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    auto exe = check_close_name(name);
    if (!exe) return fail(std::move(exe.error()));
    out.push_back(std::move(*exe));
  }
  return out;
}

Result<std::vector<ProcessCloseResult>> kill_processes_job(const platform::Platform& p,
                                                           std::vector<std::string> names) {
  const std::string text =
      fmt::format("Close these apps now?\n\n{}\n\nUnsaved work in them will be lost.", joined_lines(names));
  if (!consent::confirm_dialog(p.boxes, text)) return fail(std::string(consent::kCancelled));

  std::vector<ProcessCloseResult> results;
  for (const std::string& name : names) {
    // The names were checked before the box; a name that no longer passes is never
    // acted on.
    auto exe = check_close_name(name);
    results.push_back({exe ? *exe : name, 0, 0, std::nullopt});
  }
  auto snapshot = take_process_snapshot(p);
  if (!snapshot) {
    const std::string message = snapshot_failure(p, snapshot.error());
    for (ProcessCloseResult& r : results) r.message = message;
    return results;
  }
  for (const RunningProcess& process : *snapshot) {
    if (!in_callers_session(p, process)) continue;
    const auto target = std::find_if(results.begin(), results.end(), [&](const ProcessCloseResult& r) {
      return r.exe == process.exe && check_close_name(r.exe).has_value();
    });
    if (target == results.end()) continue;
    ++target->found;
    // Ended only while the id still names the process the snapshot listed.
    if (process.created && p.process_table.terminate(process.pid, *process.created, 1)) ++target->closed;
  }
  return results;
}

}  // namespace tt::tools
