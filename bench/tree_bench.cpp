// Runs the file tools on a real tree, for side-by-side timing against other tools
// (bench/compare_tree_tools.sh):
//   tt_tree_bench walk TREE                 the folder walk: files, bytes, folders
//   tt_tree_bench dups TREE [GROUPS_FILE]   walk + duplicate search; the groups go to
//                                           GROUPS_FILE as NUL-separated paths, each
//                                           group ended by an empty entry
//   tt_tree_bench storage PROFILE           the whole storage report with USERPROFILE
//                                           set to PROFILE
// Each prints one summary line with its own elapsed seconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <utility>
#include <string_view>

#include "tt/platform/platform.hpp"
#include "tt/tools/file_walk.hpp"
#include "tt/tools/storage_report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int usage() {
  std::cerr << "usage: tt_tree_bench walk|dups TREE [GROUPS_FILE] | storage PROFILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view mode = argv[1];
  const std::filesystem::path tree_path = argv[2];
  if (mode == "storage") ::setenv("USERPROFILE", argv[2], 1);
  auto native = tt::platform::make_native_platform();
  auto& p = native->platform();
  const auto started = Clock::now();
  // The walks start from the tree held open, as the tools' own walks do.
  const auto walk_tree = [&]() -> std::optional<std::pair<tt::tools::HeldFolder, tt::tools::FileWalk>> {
    auto opened = p.file_tree.open_folder(tree_path, true);
    if (!opened) {
      std::cerr << "cannot open " << tree_path << " (error " << opened.error() << ")\n";
      return std::nullopt;
    }
    tt::tools::HeldFolder start{tree_path.native(), std::move(*opened)};
    auto walk = tt::tools::walk_old_files(p.time, std::span<const tt::tools::HeldFolder>(&start, 1),
                                          tt::tools::any_file, 0ns, Clock::now() + 24h);
    return std::pair{std::move(start), std::move(walk)};
  };

  if (mode == "walk") {
    const auto walked = walk_tree();
    if (!walked) return 1;
    const auto& walk = walked->second;
    std::uint64_t bytes = 0;
    for (const auto& f : walk.files) bytes += f.size;
    std::printf("walk files=%zu bytes=%llu folders=%zu truncated=%d seconds=%.3f\n", walk.files.size(),
                static_cast<unsigned long long>(bytes), walk.subfolders.size(), walk.truncated ? 1 : 0,
                seconds_since(started));
  } else if (mode == "dups") {
    const auto walked_tree = walk_tree();
    if (!walked_tree) return 1;
    const auto& walk = walked_tree->second;
    const double walked = seconds_since(started);
    const tt::tools::WalkedRoot roots[] = {{0, walked_tree->first}};
    const auto found = tt::tools::find_duplicates(p.time, walk.files, roots, Clock::now() + 24h);
    std::size_t paths = 0;
    for (const auto& s : found.sets) paths += s.files.size();
    std::printf("dups files=%zu groups=%zu paths=%zu truncated=%d walk_seconds=%.3f seconds=%.3f\n",
                walk.files.size(), found.sets.size(), paths, found.truncated ? 1 : 0, walked, seconds_since(started));
    if (argc > 3) {
      std::ofstream out(argv[3], std::ios::binary);
      for (const auto& s : found.sets) {
        for (std::size_t i : s.files) out << walk.files[i].path << '\0';
        out << '\0';
      }
    }
  } else if (mode == "storage") {
    const auto report = tt::tools::build_storage_report(p, tt::tools::kDefaultMinLargeBytes);
    std::printf("storage folders=%zu large=%zu groups=%zu truncated=%d seconds=%.3f\n", report.folders.size(),
                report.large_files.size(), report.duplicates.size(), report.truncated ? 1 : 0,
                seconds_since(started));
  } else {
    return usage();
  }
  return 0;
}
