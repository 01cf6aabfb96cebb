#include "tt/ops/ops.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tt/consent/confirm.hpp"
#include "tt/ops/system_settings.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::ops {
namespace {

constexpr std::string_view kNeedsAdmin = "Tarnvik Rereva needs administrator rights to change Windows settings";
constexpr std::string_view kRestorePointDescription = "Before Tarnvik Rereva changes";
constexpr std::size_t kDiagnosticLimit = 4000;
constexpr std::string_view kNotThisTweaks = "This tweak never changes this setting, so it was left alone";

std::string join(const std::vector<const tweaks::Tweak*>& tweaks, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < tweaks.size(); ++i) {
    if (i > 0) out += separator;
    out += tweaks[i]->label;
  }
  return out;
}

// The catalogue tweaks among `ids`, in order and with repeats; the rest go to `unknown`.
std::vector<const tweaks::Tweak*> known_tweaks(const tweaks::Spec& catalogue, const std::vector<std::string>& ids,
                                             std::vector<std::string>* unknown = nullptr) {
  std::vector<const tweaks::Tweak*> known;
  for (const std::string& id : ids) {
    if (const tweaks::Tweak* tweak = tweaks::find_tweak(catalogue.tweaks, id)) {
      known.push_back(tweak);
    } else if (unknown != nullptr) {
      unknown->push_back(id);
    }
  }
  return known;
}

TweakReport report_for(const tweaks::Tweak& tweak, Outcome outcome, std::optional<std::string> message = {},
                       std::vector<ChangeRecord> changes = {}) {
  return {tweak.id, tweak.label, outcome, tweak.reboot, std::move(message), std::move(changes)};
}

bool is_power(const tweaks::Target& target) { return std::holds_alternative<tweaks::PowerTarget>(target); }

RestorePointResult request_restore_point(platform::SystemRestore& restore) {
  namespace rp = platform::restore_point;
  const auto begun = restore.set_restore_point(rp::begin_system_change, rp::modify_settings, 0,
                                               kRestorePointDescription);
  if (begun.ok) {
    restore.set_restore_point(rp::end_system_change, rp::modify_settings, begun.sequence, "");
    return {true, "Restore point requested"};
  }
  if (begun.status == platform::err::service_disabled) {
    return {false, "System Protection is turned off, so no restore point was made"};
  }
  return {false, fmt::format("Windows couldn't create a restore point (error {})", begun.status)};
}

// The original a new backup entry records for `target`. Tweaks of one family write the
// same setting with different values; when another tweak already holds an original for
// it, the value found now is that tweak's, not the user's, so the earliest original
// recorded for the setting is kept instead. Restoring any of them then puts back the
// user's value, in whatever order they are restored. Only an entry that its own tweak's
// operations reach counts: one that restore would refuse is no one's original.
std::optional<tweaks::Value> original_for(const tweaks::Spec& catalogue, const tweaks::Backup& backup,
                                          const tweaks::Target& target, const std::optional<tweaks::Value>& current) {
  const tweaks::Saved* earliest = nullptr;
  for (const auto& [id, entries] : backup.tweaks) {
    const tweaks::Tweak* owner = tweaks::find_tweak(catalogue.tweaks, id);
    if (owner == nullptr || !tweaks::ops_reach(owner->ops, target)) continue;
    for (const tweaks::Saved& s : entries) {
      if (s.target == target && (earliest == nullptr || s.seq < earliest->seq)) earliest = &s;
    }
  }
  return earliest != nullptr ? earliest->original : current;
}

// The backup file through this engine's platform.
Result<void> save(Engine& engine, const tweaks::Backup& backup, const std::filesystem::path& path) {
  return tweaks::save_backup(engine.platform.files, engine.platform.crypto, engine.platform.errors, backup, path);
}
Result<tweaks::LockedBackup> lock(Engine& engine, tweaks::BackupStore& store, tweaks::IfMissing if_no_folder) {
  return tweaks::lock_backup(engine.platform.files, engine.platform.crypto, engine.platform.errors, store,
                             if_no_folder);
}

struct Pending {
  const PlanStep* step;
  std::optional<tweaks::Value> current;
};

TweakReport apply_one(Engine& engine, tweaks::Backup& backup, const std::filesystem::path& path,
                      const tweaks::Tweak& tweak) {
  if (tweak.unsupported) return report_for(tweak, Outcome::unsupported, *tweak.unsupported);
  if (auto reason = engine.settings.check_requires(tweak)) {
    return report_for(tweak, Outcome::not_applicable, std::move(*reason));
  }
  if (tweak.diagnostic) {
    auto output = engine.settings.run_script(*tweak.diagnostic);
    if (!output) return report_for(tweak, Outcome::failed, fmt::format("The check couldn't run: {}", output.error()));
    std::string text = text::truncate_chars(text::trim(*output), kDiagnosticLimit);
    return report_for(tweak, Outcome::reported, text.empty() ? std::string("No problems found.") : std::move(text));
  }

  auto plan = engine.settings.plan_steps(tweak.ops);
  if (!plan) return report_for(tweak, Outcome::failed, std::move(plan.error()));
  if (plan->empty()) return report_for(tweak, Outcome::not_applicable, std::string("Nothing on this PC uses this setting."));

  std::vector<ChangeRecord> changes;
  std::vector<Pending> pending;
  for (const PlanStep& step : *plan) {
    auto current = engine.settings.read(tweak.ops, step.target);
    if (!current) {
      return report_for(tweak, Outcome::failed,
                        fmt::format("Couldn't read {}: {}", tweaks::display_target(step.target), current.error()),
                        std::move(changes));
    }
    if (*current && **current == step.wanted) {
      changes.push_back({tweaks::display_target(step.target), *current, *current, true});
    } else {
      pending.push_back({&step, std::move(*current)});
    }
  }
  if (pending.empty()) return report_for(tweak, Outcome::already_applied, {}, std::move(changes));

  // Record the originals. The first original recorded for a setting is never replaced,
  // and one that another tweak recorded first is shared (see original_for).
  // If the save fails, what was recorded here is taken back, so a later save in the
  // same batch never claims originals for settings that were not changed.
  const auto existing = backup.tweaks.find(tweak.id);
  const std::optional<std::vector<tweaks::Saved>> list_before =
      existing == backup.tweaks.end() ? std::nullopt : std::optional(existing->second);
  const std::uint64_t next_seq_before = backup.next_seq;
  auto& saved = backup.tweaks[tweak.id];
  for (const Pending& p : pending) {
    const bool known = std::any_of(saved.begin(), saved.end(),
                                   [&](const tweaks::Saved& s) { return s.target == p.step->target; });
    if (!known) {
      saved.push_back({p.step->target, original_for(engine.catalogue, backup, p.step->target, p.current), backup.next_seq++,
                       engine.platform.time.unix_seconds()});
    }
  }
  if (auto stored = save(engine, backup, path); !stored) {
    if (list_before) {
      backup.tweaks[tweak.id] = *list_before;
    } else {
      backup.tweaks.erase(tweak.id);
    }
    backup.next_seq = next_seq_before;
    return report_for(tweak, Outcome::failed, fmt::format("{}. Nothing was changed.", stored.error()),
                      std::move(changes));
  }

  std::vector<std::string> failures;
  bool wrote_power = false;
  for (const Pending& p : pending) {
    wrote_power = wrote_power || is_power(p.step->target);
    if (auto written = engine.settings.write(tweak.ops, p.step->target, p.step->wanted); !written) {
      failures.push_back(fmt::format("{}: {}", tweaks::display_target(p.step->target), written.error()));
    }
  }
  if (wrote_power) {
    if (auto applied = engine.settings.apply_active_scheme(); !applied) {
      failures.push_back(fmt::format("Power plan: {}", applied.error()));
    }
  }

  std::size_t unverified = 0;
  for (const Pending& p : pending) {
    auto after = engine.settings.read(tweak.ops, p.step->target);
    std::optional<tweaks::Value> value = after ? std::move(*after) : std::nullopt;
    const bool verified = value && *value == p.step->wanted;
    unverified += verified ? 0 : 1;
    changes.push_back({tweaks::display_target(p.step->target), p.current, std::move(value), verified});
  }
  if (unverified > 0) {
    return report_for(tweak, Outcome::failed,
                      fmt::format("{} change(s) didn't verify. {}", unverified,
                                  failures.empty() ? std::string("Windows didn't keep the new value") : failures[0]),
                      std::move(changes));
  }
  return report_for(tweak, Outcome::applied, {}, std::move(changes));
}

TweakStatus compute_tweak_state(Engine& engine, const tweaks::Backup& backup, const tweaks::Tweak& tweak) {
  TweakStatus status{tweak.id, TweakState::error, backup.tweaks.contains(tweak.id), std::nullopt};
  const auto decide = [&](TweakState state, std::optional<std::string> message = {}) {
    status.state = state;
    status.message = std::move(message);
    return status;
  };
  if (tweak.unsupported) return decide(TweakState::unsupported, *tweak.unsupported);
  if (auto reason = engine.settings.check_requires(tweak)) return decide(TweakState::not_applicable, std::move(*reason));
  if (tweak.diagnostic) {
    return decide(TweakState::not_applied, std::string("Read-only check. Runs and reports, changes nothing."));
  }
  auto plan = engine.settings.plan_steps(tweak.ops);
  if (!plan) return decide(TweakState::error, std::move(plan.error()));
  if (plan->empty()) return decide(TweakState::not_applicable);
  std::size_t matching = 0;
  for (const PlanStep& step : *plan) {
    auto current = engine.settings.read(tweak.ops, step.target);
    if (!current) return decide(TweakState::error, std::move(current.error()));
    if (*current && **current == step.wanted) ++matching;
  }
  if (matching == plan->size()) return decide(TweakState::applied);
  return decide(matching == 0 ? TweakState::not_applied : TweakState::partial);
}

TweakReport restore_one(Engine& engine, tweaks::Backup& backup, const std::filesystem::path& path,
                        const tweaks::Tweak& tweak) {
  const auto entry = backup.tweaks.find(tweak.id);
  if (entry == backup.tweaks.end()) return report_for(tweak, Outcome::nothing_to_restore);
  const std::vector<tweaks::Saved> entries = entry->second;

  // Only settings the tweak's own operations reach are put back. Anything else in its
  // list was not written by this program (the file was edited or planted): it is never
  // read or written, stays in the file, and the restore fails naming it.
  const auto reachable = [&](const tweaks::Saved& s) { return tweaks::ops_reach(tweak.ops, s.target); };

  std::vector<std::string> failures;
  std::vector<std::optional<tweaks::Value>> before;
  bool has_power = false;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!reachable(*it)) {
      before.emplace_back();
      failures.push_back(fmt::format("{}: {}", tweaks::display_target(it->target), kNotThisTweaks));
      continue;
    }
    has_power = has_power || is_power(it->target);
    auto current = engine.settings.read(tweak.ops, it->target);
    before.push_back(current ? std::move(*current) : std::nullopt);
    Result<void> done;
    if (!it->original) {
      if (is_power(it->target)) {
        done = fail("Power settings can't be deleted");
      } else if (std::holds_alternative<tweaks::ScriptTarget>(it->target)) {
        done = fail("This setting has no original state to delete back to");
      } else {
        done = engine.settings.delete_value(std::get<tweaks::RegTarget>(it->target));
      }
    } else {
      done = engine.settings.write(tweak.ops, it->target, *it->original);
    }
    if (!done) failures.push_back(fmt::format("{}: {}", tweaks::display_target(it->target), done.error()));
  }
  if (has_power) {
    if (auto applied = engine.settings.apply_active_scheme(); !applied) {
      failures.push_back(fmt::format("Power plan: {}", applied.error()));
    }
  }

  // A value counts as back only when it could be read: an original that did not exist
  // matches only a read that finds the value absent, never a read that failed.
  std::vector<ChangeRecord> changes;
  std::vector<tweaks::Saved> still_saved;
  std::size_t k = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++k) {
    if (!reachable(*it)) {
      changes.push_back({tweaks::display_target(it->target), std::nullopt, std::nullopt, false});
      still_saved.push_back(*it);
      continue;
    }
    auto after = engine.settings.read(tweak.ops, it->target);
    bool verified = false;
    std::optional<tweaks::Value> value;
    if (after) {
      value = std::move(*after);
      verified = value == it->original;
    } else {
      failures.push_back(fmt::format("{}: {}", tweaks::display_target(it->target), after.error()));
    }
    changes.push_back({tweaks::display_target(it->target), before[k], std::move(value), verified});
    if (!verified) still_saved.push_back(*it);
  }

  if (!still_saved.empty()) {
    std::stable_sort(still_saved.begin(), still_saved.end(),
                     [](const tweaks::Saved& a, const tweaks::Saved& b) { return a.seq < b.seq; });
    const std::size_t count = still_saved.size();
    entry->second = std::move(still_saved);
    ignore_failure(save(engine, backup, path), "the file as it was stays in force, every original still in it");
    return report_for(tweak, Outcome::failed,
                      fmt::format("{} value(s) couldn't be restored and are still backed up. {}", count,
                                  failures.empty() ? std::string("Windows didn't keep the original value")
                                                   : failures[0]),
                      std::move(changes));
  }
  backup.tweaks.erase(entry);
  std::optional<std::string> message;
  if (auto stored = save(engine, backup, path); !stored) {
    message = fmt::format("Restored, but the backup file couldn't be updated: {}", stored.error());
  }
  return report_for(tweak, Outcome::restored, std::move(message), std::move(changes));
}

}  // namespace

Result<ApplyReport> apply_selected_tweaks(Engine& engine, tweaks::BackupStore& store,
                                          const std::vector<std::string>& ids, bool restore_point,
                                          std::string_view requester) {
  if (!engine.platform.elevation.is_user_an_admin()) return fail(std::string(kNeedsAdmin));
  ApplyReport report;
  const std::vector<const tweaks::Tweak*> known = known_tweaks(engine.catalogue, ids, &report.unknown);
  if (known.empty()) return report;

  const std::string question = fmt::format(
      "{} wants to apply {} Windows change{}:\n\n- {}\n\nThe current value of every setting is backed up first, "
      "so you can restore it from Tarnvik Rereva at any time.",
      requester, known.size(), known.size() == 1 ? "" : "s", join(known, "\n- "));
  if (!consent::confirm_dialog(engine.platform.boxes, question)) {
    report.cancelled = true;
    return report;
  }
  if (restore_point) report.restore_point = request_restore_point(engine.platform.restore_points);

  auto locked = lock(engine, store, tweaks::IfMissing::create);
  if (!locked) return fail(std::move(locked.error()));
  for (const tweaks::Tweak* tweak : known) {
    report.results.push_back(apply_one(engine, locked->backup, store.path, *tweak));
  }
  return report;
}

Result<std::vector<TweakStatus>> tweak_statuses(Engine& engine, tweaks::BackupStore& store,
                                                const std::vector<std::string>& ids) {
  const std::vector<const tweaks::Tweak*> known = known_tweaks(engine.catalogue, ids);
  // Status only reads: it waits for no other copy's apply or restore, and works on a
  // read-only or full drive.
  auto read = tweaks::read_backup(engine.platform.files, engine.platform.crypto, engine.platform.errors, store);
  if (!read) return fail(std::move(read.error()));
  std::vector<TweakStatus> statuses;
  statuses.reserve(known.size());
  for (const tweaks::Tweak* tweak : known) statuses.push_back(compute_tweak_state(engine, read->backup, *tweak));
  return statuses;
}

Result<std::vector<TweakReport>> restore_selected_tweaks(Engine& engine, tweaks::BackupStore& store,
                                                         const std::vector<std::string>& ids,
                                                         std::string_view requester) {
  if (!engine.platform.elevation.is_user_an_admin()) return fail(std::string(kNeedsAdmin));
  std::vector<std::string> wanted = ids;
  if (wanted.empty()) {
    auto locked = lock(engine, store, tweaks::IfMissing::leave);
    if (!locked) return fail(std::move(locked.error()));
    wanted = tweaks::backed_up_ids(locked->backup);
  }
  const std::vector<const tweaks::Tweak*> known = known_tweaks(engine.catalogue, wanted);
  if (known.empty()) return std::vector<TweakReport>{};

  const std::string question =
      fmt::format("{} wants to put back your previous Windows settings for:\n\n- {}", requester, join(known, "\n- "));
  if (!consent::confirm_dialog(engine.platform.boxes, question)) return fail("Cancelled. Nothing was changed.");

  // A restore saves only a backup that holds entries, so with no data folder it changes
  // nothing and needs none made.
  auto locked = lock(engine, store, tweaks::IfMissing::leave);
  if (!locked) return fail(std::move(locked.error()));
  std::vector<TweakReport> reports;
  reports.reserve(known.size());
  for (const tweaks::Tweak* tweak : known) reports.push_back(restore_one(engine, locked->backup, store.path, *tweak));
  return reports;
}

Result<ApplyReport> apply_selected_tweaks(platform::Platform& platform, tweaks::BackupStore& store,
                                          const std::vector<std::string>& ids, bool restore_point,
                                          std::string_view requester) {
  const auto settings = make_system_settings(platform);
  Engine engine{platform, *settings};
  return apply_selected_tweaks(engine, store, ids, restore_point, requester);
}

Result<std::vector<TweakStatus>> tweak_statuses(platform::Platform& platform, tweaks::BackupStore& store,
                                                const std::vector<std::string>& ids) {
  const auto settings = make_system_settings(platform);
  Engine engine{platform, *settings};
  return tweak_statuses(engine, store, ids);
}

Result<std::vector<TweakReport>> restore_selected_tweaks(platform::Platform& platform, tweaks::BackupStore& store,
                                                         const std::vector<std::string>& ids,
                                                         std::string_view requester) {
  const auto settings = make_system_settings(platform);
  Engine engine{platform, *settings};
  return restore_selected_tweaks(engine, store, ids, requester);
}


}  // namespace tt::ops
