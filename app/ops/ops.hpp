#pragma once
// Apply, status and restore: the engine's operations on a batch of tweaks, as the
// window's commands and the local agent run them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/spec/backup.hpp"
#include "tt/spec/catalogue.hpp"

namespace tt::ops {

enum class Outcome { applied, already_applied, not_applicable, unsupported, failed, restored, nothing_to_restore, reported };

struct ChangeRecord {
  std::string target;  // display text
  std::optional<spec::Value> before;
  std::optional<spec::Value> after;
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

Result<ApplyReport> apply_selected_tweaks(platform::Platform& platform, spec::BackupStore& store,
                                          const std::vector<std::string>& ids, bool restore_point,
                                          std::string_view requester);
Result<std::vector<TweakStatus>> tweak_statuses(platform::Platform& platform, spec::BackupStore& store,
                                                const std::vector<std::string>& ids);
Result<std::vector<TweakReport>> restore_selected_tweaks(platform::Platform& platform, spec::BackupStore& store,
                                                         const std::vector<std::string>& ids,
                                                         std::string_view requester);

// Compact JSON replies.
std::string to_json(const ApplyReport& report);
std::string to_json(const std::vector<TweakReport>& reports);
std::string to_json(const std::vector<TweakStatus>& statuses);

}  // namespace tt::ops
