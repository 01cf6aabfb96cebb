#include "tt/tools/storage_report.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "tt/fatal.hpp"
#include "tt/text/paths.hpp"
#include "tt/tools/siphash.hpp"

namespace tt::tools {
namespace {

using Clock = std::chrono::steady_clock;

// The first and last 4 KiB of a file: files of one size that differ there cannot have
// the same content, so most of them are never read whole.
constexpr std::size_t kProbeBytes = 4096;
// Files of a size at least this big are hashed side by side, up to this many at once.
constexpr std::uint64_t kSideBySideBytes = 8 * kHashChunkBytes;
constexpr std::size_t kMaxSideBySide = 4;

struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
    return static_cast<std::size_t>(p.first ^ (p.second * 0x9E3779B97F4A7C15ULL));
  }
};

struct IdentityHash {
  std::size_t operator()(const platform::FileIdentity& id) const {
    return static_cast<std::size_t>(id.file ^ (id.volume * 0x9E3779B97F4A7C15ULL));
  }
};

struct SizeRun {
  std::uint64_t bytes = 0;
  std::vector<std::size_t> files;  // in list order
};

// Candidate sizes: at least 1 MiB, two or more files; largest first, list order within.
std::vector<SizeRun> candidate_sizes(std::span<const FoundFile> files) {
  std::vector<std::size_t> big;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].size >= kDuplicateMinBytes) big.push_back(i);
  }
  std::stable_sort(big.begin(), big.end(), [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  std::vector<SizeRun> runs;
  for (std::size_t i = 0; i < big.size();) {
    std::size_t j = i;
    SizeRun run{files[big[i]].size, {}};
    while (j < big.size() && files[big[j]].size == run.bytes) run.files.push_back(big[j++]);
    if (run.files.size() >= 2) runs.push_back(std::move(run));
    i = j;
  }
  return runs;
}

enum class Outcome : std::uint8_t { pending, done, given_up };

struct SizeResult {
  Outcome outcome = Outcome::pending;
  std::vector<DuplicateSet> sets;
};

// Walked files opened again where the walk found them, each only while it is still the
// file the walk measured. One per thread: the folders it holds on the way are its own.
class WalkedFiles {
 public:
  WalkedFiles(std::span<const FoundFile> files, std::span<const WalkedRoot> roots) : files_(files), roots_(roots) {}

  std::unique_ptr<platform::ReadableFile> open(std::size_t index) {
    const FoundFile& found = files_[index];
    const auto after = std::upper_bound(roots_.begin(), roots_.end(), index,
                                        [](std::size_t i, const WalkedRoot& r) { return i < r.first; });
    if (after == roots_.begin()) return nullptr;
    const HeldFolder& root = std::prev(after)->folder;
    const auto names = names_below(root.path, found.path);
    if (!names || names->empty()) return nullptr;
    auto folder = chain_.reach(root, std::span<const NativePath>(names->data(), names->size() - 1));
    if (!folder) return nullptr;
    auto file = (*folder)->open_file(names->back());
    if (!file || (*file)->identity() != found.identity) return nullptr;
    return std::move(*file);
  }

 private:
  std::span<const FoundFile> files_;
  std::span<const WalkedRoot> roots_;
  FolderChain chain_;
};

class SizeHasher {
 public:
  SizeHasher(const platform::TimeSource& time, std::span<const FoundFile> files, std::span<const WalkedRoot> roots,
             Clock::time_point deadline, const std::atomic<bool>& stop)
      : time_(time), files_(files), roots_(roots), walked_(files, roots), deadline_(deadline), stop_(stop),
        buffer_(kHashChunkBytes) {}

  SizeResult hash(const SizeRun& run) {
    SizeResult result;
    // 1. Open each file once to learn who it is and what its ends hold.
    struct Candidate {
      std::size_t index;
      std::pair<std::uint64_t, std::uint64_t> ends;
    };
    std::vector<Candidate> candidates;
    std::unordered_map<platform::FileIdentity, bool, IdentityHash> seen;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, PairHash> end_counts;
    for (std::size_t index : run.files) {
      // A second name of a file already taken is the same bytes on disk, not a copy.
      if (seen.contains(files_[index].identity)) continue;
      auto file = walked_.open(index);
      if (!file) continue;
      seen.emplace(files_[index].identity, true);
      auto ends = read_ends(*file, run.bytes);
      if (!ends) continue;
      candidates.push_back({index, *ends});
      ++end_counts[*ends];
    }
    // 2. Hash whole only the files that share their ends with another; big ones side
    // by side, so a size of a few huge files does not leave the other threads idle.
    std::vector<std::size_t> to_hash;
    for (const Candidate& c : candidates) {
      if (end_counts[c.ends] >= 2) to_hash.push_back(c.index);
    }
    std::vector<HashOutcome> outcomes(to_hash.size());
    std::atomic<std::size_t> next{0};
    auto hash_some = [&](std::vector<std::byte>& buffer, WalkedFiles& walked) {
      for (std::size_t i; (i = next++) < to_hash.size();) {
        if (auto file = walked.open(to_hash[i])) outcomes[i] = hash_whole(*file, run.bytes, buffer);
      }
    };
    const std::size_t helpers =
        run.bytes >= kSideBySideBytes && to_hash.size() >= 2 ? std::min(to_hash.size(), kMaxSideBySide) - 1 : 0;
    {
      std::vector<std::jthread> threads;
      for (std::size_t h = 0; h < helpers; ++h) {
        threads.push_back(start_thread_or_die<std::jthread>("file hashing", [&] {
          std::vector<std::byte> buffer(kHashChunkBytes);
          WalkedFiles walked(files_, roots_);
          hash_some(buffer, walked);
        }));
      }
      hash_some(buffer_, walked_);
    }
    std::vector<std::pair<std::size_t, std::uint64_t>> hashed;
    for (std::size_t i = 0; i < to_hash.size(); ++i) {
      if (outcomes[i].given_up) {
        result.outcome = Outcome::given_up;
        return result;
      }
      if (outcomes[i].hash) hashed.emplace_back(to_hash[i], *outcomes[i].hash);
    }
    // 3. Group by hash, in hashing order.
    std::unordered_map<std::uint64_t, std::size_t> group_of;
    std::vector<DuplicateSet> groups;
    for (const auto& [index, hash] : hashed) {
      auto [it, fresh] = group_of.emplace(hash, groups.size());
      if (fresh) groups.push_back({run.bytes, {}});
      groups[it->second].files.push_back(index);
    }
    for (DuplicateSet& g : groups) {
      if (g.files.size() >= 2) result.sets.push_back(std::move(g));
    }
    result.outcome = Outcome::done;
    return result;
  }

 private:
  struct HashOutcome {
    std::optional<std::uint64_t> hash;  // none: unreadable or changed
    bool given_up = false;              // the deadline passed
  };

  std::optional<std::pair<std::uint64_t, std::uint64_t>> read_ends(platform::ReadableFile& file, std::uint64_t size) {
    const std::span<std::byte> probe(buffer_.data(), kProbeBytes);
    auto first = file.read_at(0, probe);
    if (!first || *first != kProbeBytes) return std::nullopt;
    const std::uint64_t head = siphash13(probe);
    auto last = file.read_at(size - kProbeBytes, probe);
    if (!last || *last != kProbeBytes) return std::nullopt;
    return std::pair{head, siphash13(probe)};
  }

  HashOutcome hash_whole(platform::ReadableFile& file, std::uint64_t size, std::vector<std::byte>& buffer) {
    SipHash13 h;
    std::uint64_t offset = 0;
    for (;;) {
      // Checked between chunks: a pair of huge files must not hold the report long
      // past its deadline.
      if (stop_.load(std::memory_order_relaxed) || time_.monotonic_now() > deadline_) return {std::nullopt, true};
      auto got = file.read_at(offset, buffer);
      if (!got) return {};
      if (*got == 0) break;
      h.update(std::span<const std::byte>(buffer.data(), *got));
      offset += *got;
      if (*got < buffer.size()) break;
    }
    // A file that grew or shrank while it was read is not the file the walk measured.
    if (offset != size) return {};
    std::byte extra[1];
    auto more = file.read_at(offset, extra);
    if (!more || *more != 0) return {};
    return {h.finish(), false};
  }

  const platform::TimeSource& time_;
  std::span<const FoundFile> files_;
  std::span<const WalkedRoot> roots_;
  WalkedFiles walked_;
  Clock::time_point deadline_;
  const std::atomic<bool>& stop_;
  std::vector<std::byte> buffer_;
};

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

unsigned default_hash_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 8u);
}

DuplicateSearch find_duplicates(const platform::TimeSource& time, std::span<const FoundFile> files,
                                std::span<const WalkedRoot> roots, Clock::time_point deadline, unsigned threads) {
  DuplicateSearch search;
  const std::vector<SizeRun> runs = candidate_sizes(files);
  if (runs.empty()) return search;
  threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::min<std::size_t>(runs.size(), 64)));

  // Workers hash sizes ahead of the caller, at most `window` sizes past the last one
  // taken into the result; the caller takes results strictly in size order and makes
  // the stopping tests itself, so the result is that of hashing one size at a time.
  const std::size_t window = 4 * static_cast<std::size_t>(threads);
  std::vector<SizeResult> results(runs.size());
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;       // the next size a worker takes
  std::size_t committed = 0;  // sizes the caller has taken
  std::atomic<bool> stop{false};

  auto work = [&] {
    SizeHasher hasher(time, files, roots, deadline, stop);
    for (;;) {
      std::size_t k;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop.load() || next >= runs.size() || next < committed + window; });
        if (stop.load() || next >= runs.size()) return;
        k = next++;
      }
      SizeResult r = hasher.hash(runs[k]);
      {
        std::lock_guard lock(mutex);
        results[k] = std::move(r);
      }
      changed.notify_all();
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.push_back(start_thread_or_die<std::jthread>("file hashing", work));

  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (time.monotonic_now() > deadline || search.sets.size() >= kDuplicateGroupCap) {
      search.truncated = true;
      break;
    }
    SizeResult r;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return results[k].outcome != Outcome::pending; });
      r = std::move(results[k]);
      committed = k + 1;
    }
    changed.notify_all();
    if (r.outcome == Outcome::given_up) {
      search.truncated = true;
      break;
    }
    for (DuplicateSet& s : r.sets) search.sets.push_back(std::move(s));
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  return search;  // the workers are joined as they go
}

StorageReport build_storage_report(const platform::Platform& p, std::uint64_t min_large_bytes) {
  const std::uint64_t min_large = std::clamp(min_large_bytes, kMinLargeBytesFloor, kMinLargeBytesCeiling);
  const auto walk_deadline = p.time.monotonic_now() + kStorageWalkBudget;
  const auto duplicate_deadline = walk_deadline + kDuplicateBudget;

  StorageReport report;
  std::vector<FoundFile> combined;
  std::vector<WalkedRoot> roots;
  std::vector<std::filesystem::path> walked;  // resolved, of the folders whose files were taken
  for (std::string_view name : kUserFolders) {
    const std::string_view component[] = {name};
    const auto folder = env_folder(p.env, "USERPROFILE", component);
    if (!folder) continue;
    // A link here is followed. The folder stays held until its files have been read, so
    // the files read are the very files its walk found.
    auto opened = p.file_tree.open_folder(*folder, true);
    if (!opened && is_absent(opened.error())) continue;
    HeldFolder start{folder->native(), nullptr};
    FileWalk walk;
    if (opened) {
      start.folder = std::move(*opened);
      walk = walk_old_files(p.time, std::span<const HeldFolder>(&start, 1), any_file, {}, walk_deadline);
    }
    std::uint64_t total = 0;
    for (const FoundFile& f : walk.files) total += f.size;
    report.folders.push_back({text::path_to_utf8(*folder), total});
    if (walk.truncated) report.truncated = true;
    // A folder that is, through a link, one already walked or inside one holds files
    // already taken: taking them again would list each as a copy of itself.
    const auto resolved = p.file_tree.resolve(*folder);
    if (resolved) {
      const bool seen = std::any_of(walked.begin(), walked.end(),
                                    [&](const std::filesystem::path& w) { return lies_within(*resolved, w); });
      if (seen) continue;
      walked.push_back(*resolved);
    }
    if (walk.files.empty()) continue;
    roots.push_back({combined.size(), std::move(start)});
    for (FoundFile& f : walk.files) combined.push_back(std::move(f));
  }

  std::vector<std::size_t> large;
  for (std::size_t i = 0; i < combined.size(); ++i) {
    if (combined[i].size >= min_large) large.push_back(i);
  }
  std::stable_sort(large.begin(), large.end(),
                   [&](std::size_t a, std::size_t b) { return combined[a].size > combined[b].size; });
  if (large.size() > kMaxLargeFiles) large.resize(kMaxLargeFiles);
  for (std::size_t i : large) report.large_files.push_back({text::path_to_utf8(combined[i].path), combined[i].size});

  const DuplicateSearch search = find_duplicates(p.time, combined, roots, duplicate_deadline);
  if (search.truncated) report.truncated = true;
  for (const DuplicateSet& s : search.sets) {
    DuplicateGroup g{s.bytes, {}};
    for (std::size_t i : s.files) g.paths.push_back(text::path_to_utf8(combined[i].path));
    report.duplicates.push_back(std::move(g));
  }

  report.drives = read_drives(p);
  return report;
}

}  // namespace tt::tools
