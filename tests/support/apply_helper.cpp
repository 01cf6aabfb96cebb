// A copy of the program's apply and restore, for the tests that run several copies or
// accounts at once: it applies (or restores) one tweak on a pretend PC (its settings in
// memory) with the real files, the backup in the data folder of the ProgramData folder it
// is given ("-": the program's own, from the environment as the program finds it), and
// says on its standard output how far it got:
//   locking          it is about to take the lock beside the backup
//   saving           it is about to write the backup; with --hold it then waits for a line
//                    on its standard input first
//   done <outcome>   the tweak's outcome ("applied", "restored", ...), or "done error:
//                    <message>"; a run the system refuses as the program would be refused
//                    says so this way before it touches anything, and ends with code 1
// In a loop, it says "<what> failed: <why>" for each round that went wrong, then
// "done <what> <rounds that went wrong>":
//   --cycles N       applies and restores the tweak N times; every apply must apply and
//                    every restore restore, and no setting may be left changed at the end
//   --status N       reads the tweak's status N times
//   --protect N      saves the protected programs list N times, as ["<TWEAK>.exe"]
//
//   tt_apply_helper PROGRAMDATA TWEAK [--hold | --restore | --cycles N | --status N | --protect N]

#include <iostream>
#include <string>
#include <string_view>

#include "ops/fake_settings.hpp"
#include "support/forwarding_files.hpp"
#include "support/say_line.hpp"
#include "support/test_platform.hpp"
#include "tt/ops/ops.hpp"
#include "tt/tools/programs.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace {

using namespace tt;
using testing::say;

// The native files, telling the test when the lock is taken and the backup written.
class Announcing final : public testing::ForwardingFileSystem {
 public:
  Announcing(platform::FileSystem& files, bool hold) : ForwardingFileSystem(files), hold_(hold) {}

  platform::SysResult<std::variant<std::unique_ptr<platform::FileLock>, platform::NotOwn>> lock_own_file(
      const std::filesystem::path& path) override {
    say("locking");
    return ForwardingFileSystem::lock_own_file(path);
  }
  std::expected<void, platform::SaveFailure> save_file(const std::filesystem::path& path,
                                                       std::string_view bytes) override {
    if (path.filename() == "backup.json") {
      say("saving");
      if (hold_) {
        std::string go;
        std::getline(std::cin, go);
      }
    }
    return ForwardingFileSystem::save_file(path, bytes);
  }

 private:
  bool hold_;
};

// Says "<what> failed: <why>" for a round that went wrong; counts them.
class Rounds {
 public:
  explicit Rounds(std::string what) : what_(std::move(what)) {}
  void failed(std::string_view why) {
    ++failures_;
    say(what_ + " failed: " + std::string(why));
  }
  void done() const { say("done " + what_ + " " + std::to_string(failures_)); }

 private:
  std::string what_;
  int failures_ = 0;
};

std::string outcome_of(const ops::TweakReport& report) {
  const std::string outcome = json::to_compact(report.outcome);
  return outcome.substr(1, outcome.size() - 2);  // without its quotes
}

// One tweak's outcome, or why there is none.
std::string outcome_of(const Result<std::vector<ops::TweakReport>>& reports) {
  if (!reports) return "error: " + reports.error();
  if (reports->size() != 1) return "error: no result";
  return outcome_of(reports->at(0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string program_data = argv[1];
  const std::string tweak = argv[2];
  const std::string_view mode = argc > 3 ? argv[3] : "";
  const bool hold = mode == "--hold";
  const bool restore_mode = mode == "--restore";

  const auto native = platform::make_native_platform();
  if (const auto refusal = native->refusal()) {
    say("done error: " + *refusal);
    return 1;
  }
  Announcing files(native->platform().files, hold);
  testing::TestPlatform tp({.files = &files});
  if (program_data == "-") {
    const auto found = native->platform().env.get("ProgramData");
    if (found) tp.env.set("ProgramData", *found);
    else tp.env.unset("ProgramData");
    tp.platform.program_data_fallback = native->platform().program_data_fallback;
  } else {
    tp.env.set("ProgramData", program_data);
  }
  const int rounds = argc > 4 ? std::stoi(argv[4]) : 1;
  for (int n = 0; n < 2 * rounds; ++n) tp.boxes.answer(platform::box::yes);  // an apply and a restore a round
  testing::FakeSettings settings([](const std::string&) {});
  ops::Engine engine{tp.platform, settings};
  tweaks::BackupStore store(tweaks::data_dir(tp.platform) / "backup.json");

  const auto apply = [&] {
    auto report = ops::apply_selected_tweaks(engine, store, {tweak}, false, "Tarnvik Rereva");
    if (!report) return Result<std::vector<ops::TweakReport>>(fail(std::move(report.error())));
    return Result<std::vector<ops::TweakReport>>(std::move(report->results));
  };
  const auto restore = [&] { return ops::restore_selected_tweaks(engine, store, {tweak}, "Tarnvik Rereva"); };

  if (mode == "--cycles") {
    Rounds cycles("cycles");
    for (int n = 0; n < rounds; ++n) {
      if (const std::string applied = outcome_of(apply()); applied != "applied") {
        cycles.failed("apply: " + applied);
      } else if (const std::string restored = outcome_of(restore()); restored != "restored") {
        cycles.failed("restore: " + restored);
      }
    }
    if (!settings.values.empty()) cycles.failed(std::to_string(settings.values.size()) + " settings left changed");
    cycles.done();
  } else if (mode == "--status") {
    Rounds status("status");
    for (int n = 0; n < rounds; ++n) {
      if (auto read = ops::tweak_statuses(engine, store, {tweak}); !read) status.failed(read.error());
    }
    status.done();
  } else if (mode == "--protect") {
    Rounds protect("protect");
    const std::vector<std::string> list{tweak + ".exe"};
    for (int n = 0; n < rounds; ++n) {
      if (auto saved = tools::replace_protected_apps(tp.platform, list); !saved) protect.failed(saved.error());
    }
    protect.done();
  } else {
    say("done " + outcome_of(restore_mode ? restore() : apply()));
  }
  return 0;
}
