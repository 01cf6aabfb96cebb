#pragma once
// An in-memory file system with fault hooks, that also logs what it is asked to change.
// Files put with put_foreign and folders made with plant_folder stand for what the
// program did not make (another user's file or folder, a link): such a file is never read
// as the program's own, and such a folder is taken back ("protect <folder>" in the log)
// when the program protects it. Other folders are the program's own already.

#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tt/platform/crypto.hpp"
#include "tt/platform/files.hpp"
#include "tt/text/paths.hpp"

namespace tt::testing {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  enum class Op { read, mkdir, protect, write, replace, flush_dir, remove, lock, rename };

  // The next calls of `op` on `path` fail with `code`: `times` of them, or all when 0.
  void fail(Op op, const std::filesystem::path& path, platform::WinError code, int times = 0) {
    std::lock_guard lock(mutex_);
    faults_[{op, key(path)}] = {code, times};
  }
  void heal() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  void put(const std::filesystem::path& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[key(path)] = std::move(bytes);
    add_dirs(path.parent_path());
  }
  void put_foreign(const std::filesystem::path& path, std::string bytes) {
    put(path, std::move(bytes));
    std::lock_guard lock(mutex_);
    foreign_.insert(key(path));
  }
  void plant_folder(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    add_dirs(path);
    foreign_.insert(key(path));
  }
  bool has_dir(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return dirs_.contains(key(path));
  }
  std::optional<std::string> get(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(key(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  // "write <file>" (written and flushed, as write_file promises), "replace <from> -> <to>",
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
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::read, path)) return platform::sys_fail(*f);
    const auto it = files_.find(key(path));
    if (it != files_.end()) return it->second;
    return platform::sys_fail(dirs_.contains(key(path.parent_path())) ? platform::err::file_not_found
                                                                      : platform::err::path_not_found);
  }
  platform::SysResult<void> create_directories(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::mkdir, path)) return platform::sys_fail(*f);
    add_dirs(path);
    log_.push_back("mkdir " + name(path));
    return {};
  }
  platform::SysResult<void> create_protected_directories(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::mkdir, path)) return platform::sys_fail(*f);
    add_dirs(path);
    foreign_.erase(key(path));
    log_.push_back("mkdir protected " + name(path));
    return {};
  }
  platform::SysResult<void> protect_existing_directory(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (!dirs_.contains(key(path))) return {};
    if (auto f = fault(Op::protect, path)) return platform::sys_fail(*f);
    if (foreign_.erase(key(path)) > 0) log_.push_back("protect " + name(path));
    return {};
  }
  platform::SysResult<void> create_private_directory(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::mkdir, path)) return platform::sys_fail(*f);
    if (!dirs_.contains(key(path.parent_path()))) return platform::sys_fail(platform::err::path_not_found);
    dirs_.insert(key(path));
    foreign_.erase(key(path));
    log_.push_back("mkdir private " + name(path));
    return {};
  }
  bool file_exists(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    return files_.contains(key(path));
  }
  platform::SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::write, path)) return platform::sys_fail(*f);
    if (!dirs_.contains(key(path.parent_path()))) return platform::sys_fail(platform::err::path_not_found);
    files_[key(path)] = std::string(bytes);
    log_.push_back("write " + name(path));
    return {};
  }
  platform::SysResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::replace, to)) return platform::sys_fail(*f);
    const auto it = files_.find(key(from));
    if (it == files_.end()) return platform::sys_fail(platform::err::file_not_found);
    files_[key(to)] = std::move(it->second);
    files_.erase(it);
    if (foreign_.erase(key(from)) > 0) {
      foreign_.insert(key(to));
    } else {
      foreign_.erase(key(to));
    }
    log_.push_back("replace " + name(from) + " -> " + name(to));
    return {};
  }
  platform::SysResult<void> flush_directory(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::flush_dir, path)) return platform::sys_fail(*f);
    if (!dirs_.contains(key(path))) return platform::sys_fail(platform::err::file_not_found);
    log_.push_back("flush folder " + name(path));
    return {};
  }
  platform::SysResult<void> remove_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::remove, path)) return platform::sys_fail(*f);
    if (files_.erase(key(path)) == 0) return platform::sys_fail(platform::err::file_not_found);
    foreign_.erase(key(path));
    log_.push_back("remove " + name(path));
    return {};
  }
  platform::SysResult<std::optional<std::string>> read_own_file(const std::filesystem::path& path) override {
    auto bytes = read_file(path);
    if (!bytes) return platform::sys_fail(bytes.error());
    std::lock_guard lock(mutex_);
    if (foreign_.contains(key(path))) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*bytes));
  }
  // Locks nothing (tests of locking across processes use the real file systems); it
  // creates the lock file and logs "lock <file>".
  platform::SysResult<std::unique_ptr<platform::FileLock>> lock_own_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::lock, path)) return platform::sys_fail(*f);
    if (!dirs_.contains(key(path.parent_path()))) return platform::sys_fail(platform::err::path_not_found);
    if (foreign_.contains(key(path))) return std::unique_ptr<platform::FileLock>();
    files_.try_emplace(key(path));
    log_.push_back("lock " + name(path));
    return std::make_unique<platform::FileLock>();
  }
  // Moves a file, or a folder with everything in it; logs "rename <from> -> <to>".
  platform::SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::lock_guard lock(mutex_);
    if (auto f = fault(Op::rename, from)) return platform::sys_fail(*f);
    const std::string old_key = key(from);
    const std::string new_key = key(to);
    if (files_.contains(new_key) || dirs_.contains(new_key)) return platform::sys_fail(platform::err::already_exists);
    if (!files_.contains(old_key) && !dirs_.contains(old_key)) return platform::sys_fail(platform::err::file_not_found);
    const auto moved = [&](const std::string& k) -> std::optional<std::string> {
      if (k == old_key) return new_key;
      const bool inside = k.size() > old_key.size() && k.starts_with(old_key) &&
                          (k[old_key.size()] == '/' || k[old_key.size()] == '\\');
      if (inside) return new_key + k.substr(old_key.size());
      return std::nullopt;
    };
    std::map<std::string, std::string> files;
    for (auto& [k, bytes] : files_) files[moved(k).value_or(k)] = std::move(bytes);
    files_ = std::move(files);
    std::set<std::string> dirs, foreign;
    for (const std::string& k : dirs_) dirs.insert(moved(k).value_or(k));
    for (const std::string& k : foreign_) foreign.insert(moved(k).value_or(k));
    dirs_ = std::move(dirs);
    foreign_ = std::move(foreign);
    log_.push_back("rename " + name(from) + " -> " + name(to));
    return {};
  }

 private:
  static std::string key(const std::filesystem::path& p) { return text::path_to_exact_text(p.lexically_normal()); }
  static std::string name(const std::filesystem::path& p) { return text::path_to_utf8(p.filename()); }
  std::optional<platform::WinError> fault(Op op, const std::filesystem::path& path) {
    const auto it = faults_.find({op, key(path)});
    if (it == faults_.end()) return std::nullopt;
    const platform::WinError code = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return code;
  }
  void add_dirs(std::filesystem::path p) {
    for (; !p.empty() && p != p.parent_path(); p = p.parent_path()) dirs_.insert(key(p));
    if (!p.empty()) dirs_.insert(key(p));
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> dirs_;
  std::set<std::string> foreign_;
  struct Fault {
    platform::WinError code;
    int times;
  };
  std::map<std::pair<Op, std::string>, Fault> faults_;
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
