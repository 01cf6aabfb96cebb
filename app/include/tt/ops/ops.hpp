#pragma once
// Apply, status and restore: the engine's operations on a batch of tweaks, as the
// window's commands and the local agent run them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/ops/setting_access.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tweaks/backup.hpp"
#include "tt/tweaks/catalogue.hpp"

namespace tt::ops {

enum class Outcome { applied, already_applied, not_applicable, unsupported, failed, restored, nothing_to_restore, reported };

struct ChangeRecord {
  std::string target;  // display text
  std::optional<tweaks::Value> before;
  std::optional<tweaks::Value> after;
  bool verified = false;
};

struct TweakReport {
  std::string id;
  std::string label;
  Outcome outcome = Outcome::failed;
  bool reboot = false;
  std::optional<std::string> message;
  std::vector<ChangeRecord> changes;
};

// {"Ok": text} or {"Err": text}
struct RestorePointResult {
  bool ok = false;
  std::string text;
};

struct ApplyReport {
  bool cancelled = false;
  std::optional<RestorePointResult> restore_point;
  std::vector<TweakReport> results;
  std::vector<std::string> unknown;
};

enum class TweakState { applied, not_applied, partial, not_applicable, unsupported, error };

struct TweakStatus {
  std::string id;
  TweakState state = TweakState::error;
  bool has_backup = false;
  std::optional<std::string> message;
};

// The requester named in the consent boxes of the window's commands.
inline constexpr std::string_view kWindowRequester = "Tarnvik Rereva";

// What the batch operations work with: the system's services, the settings of this PC
// and the tweak catalogue (the embedded one unless a test brings its own).
struct Engine {
  platform::Platform& platform;
  SettingAccess& settings;
  const tweaks::Spec& catalogue = tweaks::init_builtin_spec();
};

// Applies tweaks: consent, an optional restore point, then per tweak the originals are
// saved before anything is written, and every written value is read back.
Result<ApplyReport> apply_selected_tweaks(Engine& engine, tweaks::BackupStore& store,
                                          const std::vector<std::string>& ids, bool restore_point,
                                          std::string_view requester);
// Whether each tweak's settings hold their wanted values; changes nothing.
Result<std::vector<TweakStatus>> tweak_statuses(Engine& engine, tweaks::BackupStore& store,
                                                const std::vector<std::string>& ids);
// Puts backed-up originals back, newest first; all backed-up tweaks when `ids` is empty.
Result<std::vector<TweakReport>> restore_selected_tweaks(Engine& engine, tweaks::BackupStore& store,
                                                         const std::vector<std::string>& ids,
                                                         std::string_view requester);

// The same, on this PC's own settings.
Result<ApplyReport> apply_selected_tweaks(platform::Platform& platform, tweaks::BackupStore& store,
                                          const std::vector<std::string>& ids, bool restore_point,
                                          std::string_view requester);
Result<std::vector<TweakStatus>> tweak_statuses(platform::Platform& platform, tweaks::BackupStore& store,
                                                const std::vector<std::string>& ids);
Result<std::vector<TweakReport>> restore_selected_tweaks(platform::Platform& platform, tweaks::BackupStore& store,
                                                         const std::vector<std::string>& ids,
                                                         std::string_view requester);

}  // namespace tt::ops

namespace tt::json {

template <>
struct Enum<ops::Outcome> {
  static constexpr std::array<std::string_view, 8> names = {
      "applied", "alreadyApplied", "notApplicable", "unsupported", "failed", "restored", "nothingToRestore",
      "reported"};
};

template <>
struct Enum<ops::TweakState> {
  static constexpr std::array<std::string_view, 6> names = {"applied",       "notApplied",  "partial",
                                                            "notApplicable", "unsupported", "error"};
};

template <>
struct Record<ops::ChangeRecord> {
  static constexpr std::string_view name = "ChangeRecord";
  static constexpr auto fields = std::make_tuple(
      required("target", &ops::ChangeRecord::target), optional("before", &ops::ChangeRecord::before),
      optional("after", &ops::ChangeRecord::after), required("verified", &ops::ChangeRecord::verified));
};

template <>
struct Record<ops::TweakReport> {
  static constexpr std::string_view name = "TweakReport";
  static constexpr auto fields = std::make_tuple(
      required("id", &ops::TweakReport::id), required("label", &ops::TweakReport::label),
      required("outcome", &ops::TweakReport::outcome), required("reboot", &ops::TweakReport::reboot),
      optional("message", &ops::TweakReport::message), required("changes", &ops::TweakReport::changes));
};

// {"Ok": "..."} or {"Err": "..."}
template <>
struct Codec<ops::RestorePointResult> {
  static Out write(const ops::RestorePointResult& r) {
    Out out = Out::object();
    out[r.ok ? "Ok" : "Err"] = r.text;
    return out;
  }
};

template <>
struct Record<ops::ApplyReport> {
  static constexpr std::string_view name = "ApplyReport";
  static constexpr auto fields = std::make_tuple(
      required("cancelled", &ops::ApplyReport::cancelled), optional("restorePoint", &ops::ApplyReport::restore_point),
      required("results", &ops::ApplyReport::results), required("unknown", &ops::ApplyReport::unknown));
};

template <>
struct Record<ops::TweakStatus> {
  static constexpr std::string_view name = "TweakStatus";
  static constexpr auto fields = std::make_tuple(
      required("id", &ops::TweakStatus::id), required("state", &ops::TweakStatus::state),
      required("hasBackup", &ops::TweakStatus::has_backup), optional("message", &ops::TweakStatus::message));
};

}  // namespace tt::json
