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
//
//   tt_apply_helper PROGRAMDATA TWEAK [--hold | --restore]

#include <iostream>
#include <string>
#include <string_view>

#include "ops/fake_settings.hpp"
#include "support/forwarding_files.hpp"
#include "support/say_line.hpp"
#include "support/test_platform.hpp"
#include "tt/ops/ops.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace {

using namespace tt;
using testing::say;

// The native files, telling the test when the lock is taken and the backup written.
class Announcing final : public testing::ForwardingFileSystem {
 public:
  Announcing(platform::FileSystem& files, bool hold) : ForwardingFileSystem(files), hold_(hold) {}

  platform::SysResult<std::unique_ptr<platform::FileLock>> lock_own_file(const std::filesystem::path& path) override {
    say("locking");
    return ForwardingFileSystem::lock_own_file(path);
  }
  platform::SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override {
    if (path.extension() == ".tmp") {
      say("saving");
      if (hold_) {
        std::string go;
        std::getline(std::cin, go);
      }
    }
    return ForwardingFileSystem::write_file(path, bytes);
  }

 private:
  bool hold_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string program_data = argv[1];
  const std::string tweak = argv[2];
  const std::string_view mode = argc > 3 ? argv[3] : "";
  const bool hold = mode == "--hold";
  const bool restore = mode == "--restore";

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
  tp.boxes.answer(platform::box::yes);
  testing::FakeSettings settings([](const std::string&) {});
  ops::Engine engine{tp.platform, settings};
  tweaks::BackupStore store(tweaks::data_dir(tp.platform) / "backup.json");

  const auto reports = [&]() -> Result<std::vector<ops::TweakReport>> {
    if (restore) return ops::restore_selected_tweaks(engine, store, {tweak}, "Tarnvik Rereva");
    auto report = ops::apply_selected_tweaks(engine, store, {tweak}, false, "Tarnvik Rereva");
    if (!report) return fail(std::move(report.error()));
    return std::move(report->results);
  }();
  if (!reports) {
    say("done error: " + reports.error());
  } else if (reports->size() != 1) {
    say("done error: no result");
  } else {
    const std::string outcome = json::to_compact(reports->at(0).outcome);
    say("done " + outcome.substr(1, outcome.size() - 2));  // without its quotes
  }
  return 0;
}
