// A running copy of the program on the simulated PC of the Linux stand-in, for the tests
// that run several copies at once: it changes the PC's own settings (the state folder's
// registry and power schemes, from the environment as the program finds them), with
// every Yes/No box answered Yes, and does what each line of its standard input says:
//   apply ID...       applies the tweaks
//   restore [ID...]   restores them; all backed-up tweaks without ids
//   loop N ID...      N times: applies each tweak, then restores it
//   set N NAME        sets the values NAME0 .. NAME<N-1> of HKCU\Software\TarnvikCopies
//                     to 0 .. N-1, one change at a time
// and answers each line with one line:
//   done ID=OUTCOME...  the outcome of each tweak ("applied", "restored", ...)
//   done                for loop and set
//   done error: TEXT    what failed first
// A run the program would refuse ends at once with "done error: " and the refusal.
//
//   tt_standin_copy

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/say_line.hpp"
#include "tt/ops/ops.hpp"
#include "tt/platform/platform.hpp"
#include "tt/tweaks/data_folder.hpp"
#include "tt/tweaks/registry.hpp"

namespace {

using namespace tt;
using testing::say;

// Yes to every box, however many.
class AlwaysYes final : public platform::MessageBoxes {
 public:
  int show(std::string_view, std::string_view, std::uint32_t) override { return platform::box::yes; }
};

std::string outcomes(const std::vector<ops::TweakReport>& reports) {
  std::string line = "done";
  for (const ops::TweakReport& r : reports) {
    const std::string outcome = json::to_compact(r.outcome);
    line += " " + r.id + "=" + outcome.substr(1, outcome.size() - 2);  // without its quotes
  }
  return line;
}

// The first failed tweak of a batch, as a message.
std::optional<std::string> first_failure(const std::vector<ops::TweakReport>& reports) {
  for (const ops::TweakReport& r : reports) {
    if (r.outcome == ops::Outcome::failed) return r.id + ": " + r.message.value_or("failed");
  }
  return std::nullopt;
}

}  // namespace

int main() {
  const auto native = platform::make_native_platform();
  if (const auto refusal = native->refusal()) {
    say("done error: " + *refusal);
    return 1;
  }
  platform::Platform& own = native->platform();
  AlwaysYes yes;
  platform::Platform pc{.env = own.env,
                        .files = own.files,
                        .boxes = yes,
                        .elevation = own.elevation,
                        .errors = own.errors,
                        .restore_points = own.restore_points,
                        .programs = own.programs,
                        .crypto = own.crypto,
                        .registry = own.registry,
                        .power = own.power,
                        .processes = own.processes,
                        .process_table = own.process_table,
                        .windows = own.windows,
                        .machine = own.machine,
                        .file_tree = own.file_tree,
                        .time = own.time,
                        .network = own.network,
                        .input = own.input,
                        .timing = own.timing,
                        .thread_tuning = own.thread_tuning,
                        .input_hooks = own.input_hooks,
                        .reachability = own.reachability,
                        .program_data_fallback = own.program_data_fallback,
                        .program_files_fallback = own.program_files_fallback};
  tweaks::BackupStore store(tweaks::data_dir(pc) / "backup.json");

  const auto apply = [&](const std::vector<std::string>& ids) -> Result<std::vector<ops::TweakReport>> {
    auto report = ops::apply_selected_tweaks(pc, store, ids, false, ops::kWindowRequester);
    if (!report) return fail(std::move(report.error()));
    return std::move(report->results);
  };
  const auto restore = [&](const std::vector<std::string>& ids) {
    return ops::restore_selected_tweaks(pc, store, ids, ops::kWindowRequester);
  };

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "apply" || command == "restore") {
      std::vector<std::string> ids;
      for (std::string id; words >> id;) ids.push_back(id);
      const auto reports = command == "apply" ? apply(ids) : restore(ids);
      say(reports ? outcomes(*reports) : "done error: " + reports.error());
    } else if (command == "loop") {
      int times = 0;
      words >> times;
      std::vector<std::string> ids;
      for (std::string id; words >> id;) ids.push_back(id);
      std::optional<std::string> failure;
      for (int i = 0; i < times && !failure; ++i) {
        for (const std::string& id : ids) {
          for (const auto& reports : {apply({id}), restore({id})}) {
            if (!reports) failure = reports.error();
            else if (!failure) failure = first_failure(*reports);
          }
          if (failure) break;
        }
      }
      say(failure ? "done error: " + *failure : "done");
    } else if (command == "set") {
      int count = 0;
      std::string name;
      words >> count >> name;
      std::optional<std::string> failure;
      for (int i = 0; i < count && !failure; ++i) {
        auto written = tweaks::write_reg_value(pc, tweaks::Hive::hkcu, "Software\\TarnvikCopies",
                                               name + std::to_string(i), tweaks::Value(static_cast<std::uint32_t>(i)));
        if (!written) failure = written.error();
      }
      say(failure ? "done error: " + *failure : "done");
    } else {
      say("done error: unknown command " + command);
    }
  }
  return 0;
}
