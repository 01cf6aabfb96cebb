#pragma once
// The backup file: every original value the program changed, kept until it is put back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tt/platform/files.hpp"
#include "tt/platform/system_errors.hpp"
#include "tt/result.hpp"
#include "tt/spec/catalogue.hpp"

namespace tt::spec {

// The identity of one concrete setting.
struct RegTarget {
  Hive hive = Hive::hklm;
  std::string path;  // every "*" resolved
  std::string name;
  friend bool operator==(const RegTarget&, const RegTarget&) = default;
};
struct PowerTarget {
  std::string subgroup;
  std::string setting;
  bool ac = true;  // the plugged-in index; false for the battery index
  friend bool operator==(const PowerTarget&, const PowerTarget&) = default;
};
struct ScriptTarget {
  std::string key;
  friend bool operator==(const ScriptTarget&, const ScriptTarget&) = default;
};
using Target = std::variant<RegTarget, PowerTarget, ScriptTarget>;

// One backed-up original.
struct Saved {
  Target target;
  std::optional<Value> original;  // nothing when the value did not exist
  std::uint64_t seq = 0;
  std::uint64_t saved_at = 0;  // seconds since 1970-01-01 UTC
};

struct Backup {
  std::uint64_t next_seq = 0;
  std::map<std::string, std::vector<Saved>> tweaks;  // ordered by the ids' bytes
};

// The backup file's path and the one lock that serialises every load-modify-save of it.
// One per process, shared by the window's commands and the agent.
struct BackupStore {
  explicit BackupStore(std::filesystem::path file) : path(std::move(file)) {}
  const std::filesystem::path path;
  std::mutex lock;
};

// Reads the backup file. A missing file is an empty backup; a file that does not parse
// is never touched and keeps failing with "Backup file is unreadable (...)".
Result<Backup> load_backup(platform::FileSystem& files, const platform::SystemErrors& errors,
                           const std::filesystem::path& path);
// Writes the whole backup to "<path>.tmp" (flushed to the disk), then moves it over the
// file, so the file always holds either the old or the new backup in full.
Result<void> save_backup(platform::FileSystem& files, const platform::SystemErrors& errors, const Backup& backup,
                         const std::filesystem::path& path);
// The backed-up tweak ids, newest first (highest seq), ties in id order.
std::vector<std::string> backed_up_ids(const Backup& backup);

// "HKLM\path\name", "Power AC sub/setting", "Setting key".
std::string display_target(const Target& target);

}  // namespace tt::spec

namespace tt::json {

template <>
struct Record<spec::RegTarget> {
  static constexpr std::string_view name = "RegTarget";
  static constexpr auto fields = std::make_tuple(required("hive", &spec::RegTarget::hive),
                                                 required("path", &spec::RegTarget::path),
                                                 required("name", &spec::RegTarget::name));
};

template <>
struct Record<spec::PowerTarget> {
  static constexpr std::string_view name = "PowerTarget";
  static constexpr auto fields = std::make_tuple(required("subgroup", &spec::PowerTarget::subgroup),
                                                 required("setting", &spec::PowerTarget::setting),
                                                 required("ac", &spec::PowerTarget::ac));
};

template <>
struct Record<spec::ScriptTarget> {
  static constexpr std::string_view name = "ScriptTarget";
  static constexpr auto fields = std::make_tuple(required("key", &spec::ScriptTarget::key));
};

template <>
struct InternallyTagged<spec::Target> {
  static constexpr std::string_view name = "Target";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names = {"reg", "power", "script"};
};

template <>
struct Record<spec::Saved> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto fields =
      std::make_tuple(required("target", &spec::Saved::target), optional("original", &spec::Saved::original),
                      required("seq", &spec::Saved::seq), required("savedAt", &spec::Saved::saved_at));
};

template <>
struct Record<spec::Backup> {
  static constexpr std::string_view name = "Backup";
  static constexpr auto fields = std::make_tuple(defaulted("nextSeq", &spec::Backup::next_seq),
                                                 defaulted("tweaks", &spec::Backup::tweaks));
};

}  // namespace tt::json
