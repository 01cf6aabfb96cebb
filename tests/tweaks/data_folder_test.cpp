#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "support/fakes.hpp"
#include "support/memory_files.hpp"
#include "tt/consent/confirm.hpp"
#include "tt/tweaks/data_folder.hpp"
#include "tt/text/paths.hpp"

namespace tt::tweaks {
namespace {

using testing::FakeEnvironment;
using testing::ScriptedMessageBoxes;
const testing::NumberedRandom random;

TEST(DataDir, UsesProgramDataOrTheFallbackAndAppendsTheFolderName) {
  const std::filesystem::path fallback = text::path_from_utf8("fallback-root");
  FakeEnvironment env;
  EXPECT_EQ(data_dir(env, fallback), fallback / "TarnvikTweaks");

  env.set("ProgramData", "/srv/Program Data \xC3\xA9");  // used unchanged, need not exist
  EXPECT_EQ(text::path_to_utf8(data_dir(env, fallback)),
            text::path_to_utf8(text::path_from_utf8("/srv/Program Data \xC3\xA9") / "TarnvikTweaks"));

  env.set("ProgramData", "");  // empty is unset, never a folder relative to where the program runs
  EXPECT_EQ(data_dir(env, fallback), fallback / "TarnvikTweaks");

  env.set("ProgramData", "/srv/elsewhere");
  env.unset("ProgramData");  // read on every call, never cached
  EXPECT_EQ(data_dir(env, fallback), fallback / "TarnvikTweaks");
}

// What read_data_file found, as a line of text.
std::string found(const DataFile& file) {
  if (std::holds_alternative<MissingFile>(file)) return "missing";
  if (const auto* bytes = std::get_if<std::string>(&file)) return "bytes " + *bytes;
  if (const auto* moved = std::get_if<SetAside>(&file)) {
    return fmt::format("set aside {} -> {}", text::path_to_utf8(moved->from.filename()),
                       text::path_to_utf8(moved->to.filename()));
  }
  const auto& unreadable = std::get<UnreadableFile>(file);
  return fmt::format("unreadable {} {}", unreadable.step == UnreadableFile::Step::folder ? "folder" : "file",
                     unreadable.error);
}

TEST(DataFile, OnlyWhatTheProgramMadeIsReadAndEverythingElseIsSetAsideUnread) {
  using Fs = testing::MemoryFileSystem;
  const std::filesystem::path folder = "/pd/TarnvikTweaks";
  const std::filesystem::path file = folder / "agent-pairings.json";
  const std::filesystem::path first_aside = folder / "agent-pairings.json.set-aside-1";
  struct Case {
    std::string_view what;
    std::function<void(Fs&)> make;
    std::string found;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"no data folder", [](Fs&) {}, "missing", {}},
      {"no file", [&](Fs& fs) { fs.put(folder / "backup.json", "{}"); }, "missing", {}},
      {"the program's file", [&](Fs& fs) { fs.put(file, "[]"); }, "bytes []", {}},
      {"the program's file in a folder someone else made",
       [&](Fs& fs) {
         fs.plant_folder(folder);
         fs.put(file, "[]");
       },
       "bytes []",
       {"protect TarnvikTweaks"}},
      {"someone else's file",
       [&](Fs& fs) { fs.put_foreign(file, "[1]"); },
       "set aside agent-pairings.json -> agent-pairings.json.set-aside-1",
       {"rename agent-pairings.json -> agent-pairings.json.set-aside-1"}},
      {"someone else's file, after others set aside",
       [&](Fs& fs) {
         fs.put_foreign(file, "[1]");
         fs.put(first_aside, "[0]");
       },
       "set aside agent-pairings.json -> agent-pairings.json.set-aside-2",
       {"rename agent-pairings.json -> agent-pairings.json.set-aside-2"}},
      {"someone else's file beside every numbered name",
       [&](Fs& fs) {
         fs.put_foreign(file, "[1]");
         for (int n = 1; n <= 1000; ++n) fs.put_foreign(fmt::format("{}.set-aside-{}", file.string(), n), "");
       },
       "set aside agent-pairings.json -> agent-pairings.json.set-aside-01010101010101010101010101010101",
       {"rename agent-pairings.json -> agent-pairings.json.set-aside-01010101010101010101010101010101"}},
      {"someone else's file that cannot be moved",
       [&](Fs& fs) {
         fs.put_foreign(file, "[1]");
         fs.fail(Fs::Op::rename, file, platform::err::sharing_violation);
       },
       "unreadable file 32",
       {}},
      {"the program's file that cannot be read",
       [&](Fs& fs) {
         fs.put(file, "[]");
         fs.fail(Fs::Op::read, file, platform::err::access_denied);
       },
       "unreadable file 5",
       {}},
      {"a link or a file where the folder should be",
       [&](Fs& fs) {
         fs.put(file, "[]");
         fs.fail(Fs::Op::protect, folder, platform::err::directory_expected, 1);
       },
       "set aside TarnvikTweaks -> TarnvikTweaks.set-aside-1",
       {"rename TarnvikTweaks -> TarnvikTweaks.set-aside-1"}},
      {"someone else's folder that cannot be taken back",
       [&](Fs& fs) {
         fs.put(file, "[]");
         fs.fail(Fs::Op::protect, folder, platform::err::access_denied, 1);
       },
       "set aside TarnvikTweaks -> TarnvikTweaks.set-aside-1",
       {"rename TarnvikTweaks -> TarnvikTweaks.set-aside-1"}},
      {"a folder that can be neither taken back nor moved",
       [&](Fs& fs) {
         fs.put(file, "[]");
         fs.fail(Fs::Op::protect, folder, platform::err::access_denied);
         fs.fail(Fs::Op::rename, folder, platform::err::sharing_violation);
       },
       "unreadable folder 5",
       {}},
      {"a folder that fails otherwise",
       [&](Fs& fs) {
         fs.put(file, "[]");
         fs.fail(Fs::Op::protect, folder, platform::err::gen_failure);
       },
       "unreadable folder 31",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fs fs;
    c.make(fs);
    const auto before = fs.get(file);
    const testing::NumberedRandom numbered;  // its first draw names the random set-aside
    EXPECT_EQ(found(read_data_file(fs, numbered, file)), c.found);
    EXPECT_EQ(fs.log(), c.log);
    // What is set aside is kept whole, and nothing else is moved or lost.
    if (c.found.starts_with("set aside agent")) {
      EXPECT_EQ(fs.get(file), std::nullopt);
      EXPECT_EQ(fs.get(folder / c.found.substr(c.found.rfind(' ') + 1)), before);
    } else if (c.found.starts_with("set aside Tarnvik")) {
      EXPECT_FALSE(fs.has_dir(folder));
      EXPECT_EQ(fs.get(std::filesystem::path("/pd/TarnvikTweaks.set-aside-1") / "agent-pairings.json"), before);
    } else {
      EXPECT_EQ(fs.get(file), before);
    }
  }
}

// Whatever stands at the name a file is written to first, and will not be removed (a
// folder, say), is moved out of the way rather than failing every save; the file is then
// written as ever. Only what can be neither removed nor moved fails the save.
TEST(DataFile, WritingMovesWhatBlocksTheTemporaryNameOutOfTheWay) {
  using Fs = testing::MemoryFileSystem;
  const std::filesystem::path file = "/pd/TarnvikTweaks/protected-apps.json";
  const std::filesystem::path temporary = "/pd/TarnvikTweaks/protected-apps.json.tmp";
  struct Case {
    std::string_view what;
    std::function<void(Fs&)> make;
    std::optional<platform::WinError> failed;
    std::vector<std::string> log;
  };
  const std::vector<std::string> written = {"write protected-apps.json.tmp",
                                            "replace protected-apps.json.tmp -> protected-apps.json",
                                            "flush folder TarnvikTweaks"};
  const auto after = [&](std::string first) {
    std::vector<std::string> log{std::move(first)};
    log.insert(log.end(), written.begin(), written.end());
    return log;
  };
  const Case cases[] = {
      {"nothing there", [](Fs&) {}, std::nullopt, written},
      {"a temporary file left behind", [&](Fs& fs) { fs.put(temporary, "old"); }, std::nullopt,
       after("remove protected-apps.json.tmp")},
      {"something that will not be removed",
       [&](Fs& fs) {
         fs.put_foreign(temporary, "");
         fs.fail(Fs::Op::remove, temporary, platform::err::access_denied, 1);  // only what stood there
       },
       std::nullopt, after("rename protected-apps.json.tmp -> protected-apps.json.tmp.set-aside-1")},
      {"something that will be neither removed nor moved",
       [&](Fs& fs) {
         fs.put_foreign(temporary, "");
         fs.fail(Fs::Op::remove, temporary, platform::err::access_denied);
         fs.fail(Fs::Op::rename, temporary, platform::err::sharing_violation);
       },
       platform::err::access_denied, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fs fs;
    fs.put(file, "[]");
    c.make(fs);
    const auto saved = write_data_file(fs, random, file, R"(["obs64.exe"])");
    if (c.failed) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().error, *c.failed);
      EXPECT_EQ(fs.get(file), "[]");
    } else {
      ASSERT_TRUE(saved);
      EXPECT_EQ(fs.get(file), R"(["obs64.exe"])");
    }
    EXPECT_EQ(fs.log(), c.log);
  }
}

// Another copy of the program may set aside the same stranger first and put a file (or
// folder) of its own at the name. What this copy judged is then gone from the name, and
// what stands there now is judged afresh: the other copy's own is used, never moved.
TEST(DataFile, ASetAsideMovesOnlyWhatWasJudged) {
  using Fs = testing::MemoryFileSystem;
  const std::filesystem::path folder = "/pd/TarnvikTweaks";
  const std::filesystem::path file = folder / "backup.json";
  const std::filesystem::path lock = folder / "backup.json.lock";
  const std::filesystem::path temporary = folder / "backup.json.tmp";
  // The other copy's set-aside of `path`, then its own file there.
  const auto other_copy_replaces = [](Fs& fs, const std::filesystem::path& path) {
    return [&fs, path] {
      std::filesystem::path aside = path;
      aside += ".set-aside-1";
      ASSERT_TRUE(fs.rename_new(path, aside));
      fs.put(path, "the other copy's");
    };
  };
  struct Case {
    std::string_view what;
    std::function<void(Fs&)> make;
    std::function<std::string(Fs&)> act;  // what this copy ends with
    std::string ends_with;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"a file read",
       [&](Fs& fs) {
         fs.put_foreign(file, "planted");
         fs.before(Fs::Op::set_aside, file, other_copy_replaces(fs, file));
       },
       [&](Fs& fs) { return found(read_data_file(fs, random, file)); }, "bytes the other copy's",
       {"rename backup.json -> backup.json.set-aside-1"}},
      {"a lock file",
       [&](Fs& fs) {
         fs.put_foreign(lock, "");
         fs.before(Fs::Op::set_aside, lock, other_copy_replaces(fs, lock));
       },
       [&](Fs& fs) {
         auto held = lock_data_file(fs, random, lock);
         return held ? "locked " + fs.get(lock).value_or("nothing") : fmt::format("failed {}", held.error());
       },
       "locked the other copy's",
       {"rename backup.json.lock -> backup.json.lock.set-aside-1", "lock backup.json.lock"}},
      {"the data folder",
       [&](Fs& fs) {
         fs.put(file, "planted");
         fs.fail(Fs::Op::protect, folder, platform::err::directory_expected, 1);
         fs.before(Fs::Op::set_aside, folder, [&fs, folder, file] {
           ASSERT_TRUE(fs.rename_new(folder, "/pd/TarnvikTweaks.set-aside-1"));
           fs.put(file, "the other copy's");
         });
       },
       [&](Fs& fs) {
         const auto owned = own_data_folder(fs, random, folder, IfMissing::leave);
         if (!owned) return fmt::format("failed {}", owned.error());
         return fmt::format("{} {}", owned->has_value() ? "set aside" : "kept", fs.get(file).value_or("nothing"));
       },
       "kept the other copy's",
       {"rename TarnvikTweaks -> TarnvikTweaks.set-aside-1"}},
      {"what blocks the temporary name",
       [&](Fs& fs) {
         fs.put_foreign(temporary, "");
         fs.fail(Fs::Op::remove, temporary, platform::err::access_denied, 1);
         fs.before(Fs::Op::set_aside, temporary,
                   [&fs, temporary] { ASSERT_TRUE(fs.rename_new(temporary, "/pd/TarnvikTweaks/elsewhere")); });
       },
       [&](Fs& fs) {
         const auto saved = write_data_file(fs, random, file, "saved");
         return saved ? "saved " + fs.get(file).value_or("nothing") : fmt::format("failed {}", saved.error().error);
       },
       "saved saved",
       {"rename backup.json.tmp -> elsewhere", "write backup.json.tmp", "replace backup.json.tmp -> backup.json",
        "flush folder TarnvikTweaks"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fs fs;
    c.make(fs);
    EXPECT_EQ(c.act(fs), c.ends_with);
    // Only the other copy's own rename: nothing of this copy's moved what it had not judged.
    EXPECT_EQ(fs.log(), c.log);
  }
}

TEST(DataFile, TheNoticeNamesWhatWasSetAsideAndWhere) {
  const SetAside moved{text::path_from_utf8("/pd/TarnvikTweaks/backup.json"),
                       text::path_from_utf8("/pd/TarnvikTweaks/backup.json.set-aside-1")};
  EXPECT_EQ(set_aside_notice(moved),
            text::path_to_utf8(moved.from) + " was not made by Tarnvik Rereva, so it was set aside unread as " +
                text::path_to_utf8(moved.to));
}

// A folder of the program's is made anew where something that was not had to be set aside.
TEST(DataFile, AFolderToWriteInIsMadeAnewWhereALinkWasSetAside) {
  using Fs = testing::MemoryFileSystem;
  const std::filesystem::path folder = "/pd/TarnvikTweaks";
  Fs fs;
  fs.put(folder / "backup.json", "{}");
  fs.fail(Fs::Op::mkdir, folder, platform::err::directory_expected, 1);
  const auto owned = own_data_folder(fs, random, folder, IfMissing::create);
  ASSERT_TRUE(owned);
  ASSERT_TRUE(owned->has_value());
  EXPECT_EQ((*owned)->to, std::filesystem::path("/pd/TarnvikTweaks.set-aside-1"));
  EXPECT_EQ(fs.log(),
            (std::vector<std::string>{"rename TarnvikTweaks -> TarnvikTweaks.set-aside-1", "mkdir protected TarnvikTweaks"}));
  EXPECT_TRUE(fs.has_dir(folder));
  EXPECT_EQ(fs.get(folder / "backup.json"), std::nullopt);
}

TEST(ConfirmDialog, OnlyYesConsents) {
  struct Case {
    int button;
    bool consent;
  };
  for (const Case c : {Case{platform::box::yes, true}, Case{platform::box::no, false},
                       Case{platform::box::failed, false}, Case{1 /* IDOK */, false}}) {
    ScriptedMessageBoxes boxes({c.button});
    EXPECT_EQ(consent::confirm_dialog(boxes, "Apply?"), c.consent) << c.button;
  }
}

TEST(ConfirmDialog, ShowsATopmostWarningBoxWithTheTextAsGiven) {
  ScriptedMessageBoxes boxes({platform::box::yes});
  const std::string text = "Tarnvik Rereva wants to apply 2 Windows changes:\n- One\n- Two";
  EXPECT_TRUE(consent::confirm_dialog(boxes, text));
  const auto shown_boxes = boxes.shown();
  ASSERT_EQ(shown_boxes.size(), 1u);
  const auto& shown = shown_boxes[0];
  EXPECT_EQ(shown.text, text);
  EXPECT_EQ(shown.caption, "Tarnvik Rereva");
  EXPECT_EQ(shown.style, 0x50034u);
}

}  // namespace
}  // namespace tt::tweaks
