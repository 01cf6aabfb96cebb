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

}  // namespace tt::spec
