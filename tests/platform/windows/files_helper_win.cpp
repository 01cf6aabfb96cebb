// Another copy of the program's file saving, for the tests that save a file from two
// processes at once: it saves FILE COUNT times with the content that saves_content makes
// of WORD, and says on its standard output what happens:
//   refused          the system refused to replace the file (a reader holds it open),
//                    and the save waits to try again; said once a save
//   saved            one save is done
//   failed <step> <error>   one save failed, at the write or the replace
//   done <failures>  all saves were tried, this many failed
//
//   tt_win_files_helper FILE WORD COUNT

#include <cstdlib>
#include <string>
#include <utility>

#include "files_win.hpp"
#include "platform/windows/saves_content.hpp"
#include "support/say_line.hpp"

int main(int argc, char** argv) {
  using namespace tt::platform;
  using tt::testing::say;
  if (argc != 4) {
    say("usage: tt_win_files_helper FILE WORD COUNT");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const std::string word = argv[2];
  const int count = std::atoi(argv[3]);
  bool refused = false;
  windows::Win32FileSystem files({.replace_refused = [&](const std::filesystem::path&) {
    if (!std::exchange(refused, true)) say("refused");
  }});
  const std::string content = tt::testing::saves_content(word);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    refused = false;
    auto saved = files.save_file(file, content);
    if (saved) {
      say("saved");
      continue;
    }
    ++failures;
    say("failed " + std::string(saved.error().step == SaveFailure::Step::write ? "write " : "replace ") +
        std::to_string(saved.error().error));
  }
  say("done " + std::to_string(failures));
  return failures == 0 ? 0 : 1;
}
