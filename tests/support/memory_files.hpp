#pragma once
// An in-memory file system with fault hooks, that also logs what it is asked to change.
// Files put with put_foreign and folders made with plant_folder stand for what the
// program did not make (another user's file or folder, a link): such a file is never read
// as the program's own, and such a folder is taken back ("protect <folder>" in the log)
// when the program protects it. Other folders are the program's own already. Every file
// and folder has an identity of its own, which a rename keeps and a save makes anew, so
// that what is set aside can be told from what has taken its name since.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tt/platform/crypto.hpp"
#include "tt/platform/files.hpp"
#include "tt/text/paths.hpp"

namespace tt::testing {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  // `protect` and `mkdir` faults of 267 or 5 stand for a folder that cannot be made the
  // program's own (a link in its place, another user's folder). A `write` fault on
  // "<file>.tmp" fails a save's writing, a `remove` fault there stands for something that
  // will not be removed, a `replace` fault on the file fails its move into place, a
  // `rename` fault on a name fails moving what is there.
  enum class Op { read, mkdir, protect, write, replace, flush_dir, remove, lock, rename, set_aside };

  // The next calls of `op` on `path` fail with `code`: `times` of them, or all when 0.
  void fail(Op op, const std::filesystem::path& path, platform::WinError code, int times = 0) {
    std::lock_guard lock(mutex_);
    faults_[{op, key(path)}] = {code, times};
  }
  void heal() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  // The next call of `op` on `path` first runs `event`, which may change this file system:
  // what another copy of the program does in between.
  void before(Op op, const std::filesystem::path& path, std::function<void()> event) {
    std::lock_guard lock(mutex_);
    events_[{op, key(path)}] = std::move(event);
  }
  void put(const std::filesystem::path& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    add_dirs(path.parent_path());
    entries_[key(path)] = Entry{false, std::move(bytes), false, ++last_id_};
  }
  void put_foreign(const std::filesystem::path& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    add_dirs(path.parent_path());
    entries_[key(path)] = Entry{false, std::move(bytes), true, ++last_id_};
  }
  void plant_folder(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    add_dirs(path);
    entries_[key(path)].foreign = true;
  }
  bool has_dir(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key(path));
    return it != entries_.end() && it->second.dir;
  }
  std::optional<std::string> get(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key(path));
    if (it == entries_.end() || it->second.dir) return std::nullopt;
    return it->second.bytes;
  }
  // "write <file>" (a save's temporary file, written and flushed), "replace <from> -> <to>",
  // "flush folder <name>", ... in call order (successful calls only).
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Lets a test interleave its own events with this log.
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(event));
  }

  platform::SysResult<std::string> read_file(const std::filesystem::path& path) override {
    happen(Op::read, path);
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::read, path)) return platform::sys_fail(*f);
    const auto it = entries_.find(key(path));
    if (it != entries_.end() && !it->second.dir) return it->second.bytes;
    return platform::sys_fail(missing(path));
  }
  platform::SysResult<void> create_directories(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::mkdir, path)) return platform::sys_fail(*f);
    add_dirs(path);
    log_.push_back("mkdir " + name(path));
    return {};
  }
  // Logs "mkdir protected <folder>" (data, made), "protect <folder>" (data, taken back),
  // "mkdir private <folder>" (secrets).
  platform::SysResult<std::optional<platform::NotOwn>> own_folder(const std::filesystem::path& path,
                                                                  platform::FolderUse use, bool create) override {
    happen(Op::protect, path);
    std::lock_guard lock(mutex_);
    const bool there = is_dir(path);
    if (!there && !create) return std::optional<platform::NotOwn>();
    if (auto f = fault(create ? Op::mkdir : Op::protect, path)) {
      if (*f != platform::err::directory_expected && *f != platform::err::access_denied) return platform::sys_fail(*f);
      return std::optional(platform::NotOwn{found(path), *f});
    }
    if (use == platform::FolderUse::secrets) {
      if (!is_dir(path.parent_path())) return platform::sys_fail(platform::err::path_not_found);
      add_dirs(path);
      entries_[key(path)].foreign = false;
      log_.push_back("mkdir private " + name(path));
    } else if (create) {
      add_dirs(path);
      entries_[key(path)].foreign = false;
      log_.push_back("mkdir protected " + name(path));
    } else if (std::exchange(entries_[key(path)].foreign, false)) {
      log_.push_back("protect " + name(path));
    }
    return std::optional<platform::NotOwn>();
  }
  bool file_exists(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key(path));
    return it != entries_.end() && !it->second.dir;
  }
  // Writes over a file in place, as a planter would; logs "write <file>".
  platform::SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::write, path)) return platform::sys_fail(*f);
    if (!is_dir(path.parent_path())) return platform::sys_fail(platform::err::path_not_found);
    auto [it, made] = entries_.try_emplace(key(path), Entry{false, {}, false, 0});
    if (made) it->second.id = ++last_id_;
    it->second.bytes = std::string(bytes);
    log_.push_back("write " + name(path));
    return {};
  }
  platform::SysResult<void> remove_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::remove, path)) return platform::sys_fail(*f);
    const auto it = entries_.find(key(path));
    if (it == entries_.end() || it->second.dir) return platform::sys_fail(platform::err::file_not_found);
    entries_.erase(it);
    log_.push_back("remove " + name(path));
    return {};
  }
  // Logs the steps of the save: "remove <file>.tmp" (a stale one), "write <file>.tmp",
  // "replace <file>.tmp -> <file>", "flush folder <folder>".
  std::expected<void, platform::SaveFailure> save_file(const std::filesystem::path& path,
                                                       std::string_view bytes) override {
    using Step = platform::SaveFailure::Step;
    const auto failed = [](Step step, platform::WinError code, std::unique_ptr<platform::FoundEntry> blocking = {}) {
      return std::unexpected(platform::SaveFailure{step, code, std::move(blocking)});
    };
    const std::filesystem::path tmp = platform::temporary_sibling(path);
    happen(Op::write, tmp);
    std::lock_guard lock(mutex_);
    if (const auto stale = entries_.find(key(tmp)); stale != entries_.end()) {
      if (auto f = fault(Op::remove, tmp)) return failed(Step::write, *f, found(tmp));
      if (stale->second.dir) return failed(Step::write, platform::err::access_denied, found(tmp));
      entries_.erase(stale);
      log_.push_back("remove " + name(tmp));
    }
    if (auto f = fault(Op::write, tmp)) return failed(Step::write, *f);
    if (!is_dir(path.parent_path())) return failed(Step::write, platform::err::path_not_found);
    log_.push_back("write " + name(tmp));
    if (auto f = fault(Op::replace, path)) return failed(Step::replace, *f);
    if (const auto there = entries_.find(key(path)); there != entries_.end() && there->second.dir) {
      return failed(Step::replace, platform::err::access_denied);
    }
    entries_[key(path)] = Entry{false, std::string(bytes), false, ++last_id_};
    log_.push_back("replace " + name(tmp) + " -> " + name(path));
    if (!fault(Op::flush_dir, path.parent_path())) log_.push_back("flush folder " + name(path.parent_path()));
    return {};
  }
  platform::SysResult<std::variant<std::string, platform::NotOwn>> read_own_file(
      const std::filesystem::path& path) override {
    using Read = std::variant<std::string, platform::NotOwn>;
    happen(Op::read, path);
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::read, path)) return platform::sys_fail(*f);
    const auto it = entries_.find(key(path));
    if (it == entries_.end()) return platform::sys_fail(missing(path));
    if (it->second.foreign || it->second.dir) return Read(platform::NotOwn{found(path)});
    return Read(it->second.bytes);
  }
  // Locks nothing (tests of locking across processes use the real file systems); it
  // creates the lock file and logs "lock <file>".
  platform::SysResult<std::variant<std::unique_ptr<platform::FileLock>, platform::NotOwn>> lock_own_file(
      const std::filesystem::path& path) override {
    using Locked = std::variant<std::unique_ptr<platform::FileLock>, platform::NotOwn>;
    happen(Op::lock, path);
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::lock, path)) return platform::sys_fail(*f);
    if (!is_dir(path.parent_path())) return platform::sys_fail(platform::err::path_not_found);
    if (const auto it = entries_.find(key(path)); it != entries_.end() && (it->second.foreign || it->second.dir)) {
      return Locked(platform::NotOwn{found(path)});
    }
    if (entries_.try_emplace(key(path), Entry{false, {}, false, last_id_ + 1}).second) ++last_id_;
    log_.push_back("lock " + name(path));
    return Locked(std::make_unique<platform::FileLock>());
  }
  // Moves what was found, a file or a folder with everything in it, while its name still
  // leads to it; logs "rename <from> -> <to>".
  platform::SysResult<void> set_aside(const platform::FoundEntry& entry, const std::filesystem::path& to) override {
    const auto& found = dynamic_cast<const Found&>(entry);
    happen(Op::set_aside, found.path);
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::set_aside, found.path)) return platform::sys_fail(*f);
    const auto it = entries_.find(key(found.path));
    if (it == entries_.end() || it->second.id != found.id) return platform::sys_fail(platform::err::file_not_found);
    return move(found.path, to);
  }
  // Moves a file, or a folder with everything in it; logs "rename <from> -> <to>".
  platform::SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::lock_guard lock(mutex_);
    return move(from, to);
  }

 private:
  struct Entry {
    bool dir = false;
    std::string bytes;
    bool foreign = false;
    std::uint64_t id = 0;
  };
  // What was found at a name, by its identity.
  struct Found final : platform::FoundEntry {
    Found(std::filesystem::path at, std::uint64_t identity) : path(std::move(at)), id(identity) {}
    std::filesystem::path path;
    std::uint64_t id;
  };

  static std::string key(const std::filesystem::path& p) { return text::path_to_exact_text(p.lexically_normal()); }
  static std::string name(const std::filesystem::path& p) { return text::path_to_utf8(p.filename()); }
  std::optional<platform::WinError> fault(Op op, const std::filesystem::path& path) {
    const auto it = faults_.find({op, key(path)});
    if (it == faults_.end()) return std::nullopt;
    const platform::WinError code = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return code;
  }
  void happen(Op op, const std::filesystem::path& path) {
    std::function<void()> event;
    {
      std::lock_guard lock(mutex_);
      const auto it = events_.find({op, key(path)});
      if (it == events_.end()) return;
      event = std::move(it->second);
      events_.erase(it);
    }
    event();
  }
  bool is_dir(const std::filesystem::path& path) const {
    const auto it = entries_.find(key(path));
    return it != entries_.end() && it->second.dir;
  }
  platform::WinError missing(const std::filesystem::path& path) const {
    return is_dir(path.parent_path()) ? platform::err::file_not_found : platform::err::path_not_found;
  }
  std::unique_ptr<platform::FoundEntry> found(const std::filesystem::path& path) const {
    const auto it = entries_.find(key(path));
    return std::make_unique<Found>(path, it == entries_.end() ? 0 : it->second.id);
  }
  void add_dirs(std::filesystem::path p) {
    for (;; p = p.parent_path()) {
      if (p.empty()) return;
      auto [it, made] = entries_.try_emplace(key(p), Entry{true, {}, false, 0});
      if (made) it->second.id = ++last_id_;
      if (p == p.parent_path()) return;
    }
  }
  platform::SysResult<void> move(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto f = fault(Op::rename, from)) return platform::sys_fail(*f);
    const std::string old_key = key(from);
    const std::string new_key = key(to);
    if (entries_.contains(new_key)) return platform::sys_fail(platform::err::already_exists);
    if (!entries_.contains(old_key)) return platform::sys_fail(platform::err::file_not_found);
    const auto moved = [&](const std::string& k) -> std::optional<std::string> {
      if (k == old_key) return new_key;
      const bool inside = k.size() > old_key.size() && k.starts_with(old_key) &&
                          (k[old_key.size()] == '/' || k[old_key.size()] == '\\');
      if (inside) return new_key + k.substr(old_key.size());
      return std::nullopt;
    };
    std::map<std::string, Entry> entries;
    for (auto& [k, entry] : entries_) entries[moved(k).value_or(k)] = std::move(entry);
    entries_ = std::move(entries);
    log_.push_back("rename " + name(from) + " -> " + name(to));
    return {};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t last_id_ = 0;
  struct Fault {
    platform::WinError code;
    int times;
  };
  std::map<std::pair<Op, std::string>, Fault> faults_;
  std::map<std::pair<Op, std::string>, std::function<void()>> events_;
  std::vector<std::string> log_;
};

// A random source whose draws are known, for the names the program makes up: draw n
// fills every byte with n (1, 2, ...), so the first 16-byte draw reads "0101...01" in
// hexadecimal. Only random bytes are asked of it.
class NumberedRandom final : public platform::Crypto {
 public:
  platform::Sha256Digest sha256(std::string_view) const override { return {}; }
  std::string base64(std::span<const std::uint8_t>) const override { return {}; }
  std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view) const override { return std::nullopt; }
  platform::SysResult<void> random_bytes(std::span<std::uint8_t> out) const override {
    std::lock_guard lock(mutex_);
    ++draws_;
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(draws_);
    return {};
  }
  platform::SysResult<platform::X25519Bytes> x25519_public_key(const platform::X25519Bytes&) const override {
    return platform::sys_fail(platform::err::not_supported);
  }

 private:
  mutable std::mutex mutex_;
  mutable int draws_ = 0;
};

}  // namespace tt::testing
