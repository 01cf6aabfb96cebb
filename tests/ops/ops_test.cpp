// Apply, status and restore over a pretend PC and an in-memory data folder.

#include <gtest/gtest.h>

#include "fake_settings.hpp"
#include "support/fakes.hpp"
#include "support/memory_files.hpp"
#include "support/test_platform.hpp"
#include "tt/ops/ops.hpp"

namespace tt::ops {
namespace {

using platform::box::no;
using platform::box::yes;

const tweaks::RegTarget kDiagTrack{tweaks::Hive::hklm, "SYSTEM\\CurrentControlSet\\Services\\DiagTrack", "Start"};
const tweaks::RegTarget kWinopt{tweaks::Hive::hkcu, "Software\\Microsoft\\DirectX\\UserGpuPreferences",
                              "DirectXUserGlobalSettings"};
const std::string kUsbSub = "2a737441-1930-4402-8d77-b2bebba308a3";
const std::string kUsbSetting = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";

class Ops : public ::testing::Test {
 protected:
  Ops() {
    settings.power_settings.insert(kUsbSub + "/" + kUsbSetting);
    settings.set(tweaks::PowerTarget{kUsbSub, kUsbSetting, true}, tweaks::Value(1u));
    settings.set(tweaks::PowerTarget{kUsbSub, kUsbSetting, false}, tweaks::Value(1u));
    settings.set(kDiagTrack, tweaks::Value(2u));
  }

  std::string backup_file() const { return files.get(store.path).value_or("<none>"); }
  tweaks::Backup backup() const { return json::from_text<tweaks::Backup>(files.get(store.path).value()).value(); }
  Result<ApplyReport> apply(std::vector<std::string> ids, bool restore_point = false) {
    return apply_selected_tweaks(engine, store, ids, restore_point, "Tarnvik Rereva");
  }
  Result<std::vector<TweakReport>> restore(std::vector<std::string> ids) {
    return restore_selected_tweaks(engine, store, ids, "Tarnvik Rereva");
  }

  testing::MemoryFileSystem files;
  testing::TestPlatform tp{{.files = &files}};
  testing::ScriptedMessageBoxes& boxes = tp.boxes;
  testing::FakeElevation& elevation = tp.elevation;
  testing::FakeRestore& restore_points = tp.restore_points;
  platform::Platform& platform = tp.platform;
  testing::FakeSettings settings{[this](std::string e) { files.note(std::move(e)); }};
  Engine engine{platform, settings};
  tweaks::BackupStore store{"/pd/TarnvikTweaks/backup.json"};
};

TEST_F(Ops, ApplyAsksOnceThenBacksUpBeforeWritingAndVerifies) {
  boxes.answer(yes);
  auto report = apply({"usbsuspend", "nope", "winopt"});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(json::to_compact(*report),
            R"({"cancelled":false,"restorePoint":null,"results":[)"
            R"({"id":"usbsuspend","label":"Disable USB selective suspend in the power plan","outcome":"applied",)"
            R"("reboot":false,"message":null,"changes":[)"
            R"({"target":"Power AC 2a737441-1930-4402-8d77-b2bebba308a3/48e6b7a6-50f5-4782-a5d4-53bb8f07e226",)"
            R"("before":{"type":"dword","data":1},"after":{"type":"dword","data":0},"verified":true},)"
            R"({"target":"Power DC 2a737441-1930-4402-8d77-b2bebba308a3/48e6b7a6-50f5-4782-a5d4-53bb8f07e226",)"
            R"("before":{"type":"dword","data":1},"after":{"type":"dword","data":0},"verified":true}]},)"
            R"({"id":"winopt","label":")" +
                tweaks::find_tweak(tweaks::init_builtin_spec().tweaks, "winopt")->label +
                R"(","outcome":"applied","reboot":false,"message":null,"changes":[)"
                R"({"target":"HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences\\DirectXUserGlobalSettings",)"
                R"("before":null,"after":{"type":"sz","data":"SwapEffectUpgradeEnable=1;"},"verified":true}]}],)"
                R"("unknown":["nope"]})");

  const auto shown = boxes.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            "Tarnvik Rereva wants to apply 2 Windows changes:\n\n- Disable USB selective suspend in the power plan\n- " +
                tweaks::find_tweak(tweaks::init_builtin_spec().tweaks, "winopt")->label +
                "\n\nThe current value of every setting is backed up first, so you can restore it from Tarnvik "
                "Rereva at any time.");
  EXPECT_EQ(settings.scheme_applied, 1);

  // The batch holds the lock beside the backup, in a data folder made for it; per tweak,
  // the originals are on disk before the first write of that tweak.
  const std::vector<std::string> expected = {
      "mkdir protected TarnvikTweaks",
      "lock backup.json.lock",
      "mkdir protected TarnvikTweaks",
      "write backup.json.tmp",
      "replace backup.json.tmp -> backup.json",
      "flush folder TarnvikTweaks",
      "write Power AC 2a737441-1930-4402-8d77-b2bebba308a3/48e6b7a6-50f5-4782-a5d4-53bb8f07e226",
      "write Power DC 2a737441-1930-4402-8d77-b2bebba308a3/48e6b7a6-50f5-4782-a5d4-53bb8f07e226",
      "apply power scheme",
      "mkdir protected TarnvikTweaks",
      "write backup.json.tmp",
      "replace backup.json.tmp -> backup.json",
      "flush folder TarnvikTweaks",
      "write HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences\\DirectXUserGlobalSettings"};
  EXPECT_EQ(files.log(), expected);
}

TEST_F(Ops, TheBackupFileHasItsExactLayout) {
  boxes.answer(yes);
  ASSERT_TRUE(apply({"winopt"}));
  EXPECT_EQ(backup_file(),
            "{\n"
            "  \"nextSeq\": 1,\n"
            "  \"tweaks\": {\n"
            "    \"winopt\": [\n"
            "      {\n"
            "        \"target\": {\n"
            "          \"kind\": \"reg\",\n"
            "          \"hive\": \"HKCU\",\n"
            "          \"path\": \"Software\\\\Microsoft\\\\DirectX\\\\UserGpuPreferences\",\n"
            "          \"name\": \"DirectXUserGlobalSettings\"\n"
            "        },\n"
            "        \"original\": null,\n"
            "        \"seq\": 0,\n"
            "        \"savedAt\": 1760000000\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST_F(Ops, NoBoxForNothingKnownAndNoChangeWhenDeclined) {
  auto none = apply({});
  ASSERT_TRUE(none);
  EXPECT_EQ(json::to_compact(*none), R"({"cancelled":false,"restorePoint":null,"results":[],"unknown":[]})");
  auto unknown = apply({"Telemetry", "x"});
  EXPECT_EQ(json::to_compact(*unknown), R"({"cancelled":false,"restorePoint":null,"results":[],"unknown":["Telemetry","x"]})");
  EXPECT_TRUE(boxes.shown().empty());

  boxes.answer(no);
  auto declined = apply({"telemetry"}, true);
  EXPECT_EQ(json::to_compact(*declined), R"({"cancelled":true,"restorePoint":null,"results":[],"unknown":[]})");
  EXPECT_EQ(boxes.shown().at(0).text.substr(0, 51), "Tarnvik Rereva wants to apply 1 Windows change:\n\n- ");
  EXPECT_TRUE(restore_points.calls.empty());
  EXPECT_TRUE(files.log().empty());
}

TEST_F(Ops, ApplyAndRestoreNeedAdministratorRightsBeforeAnything) {
  elevation.set(false);
  for (const auto& [what, error] : {std::pair{"apply", apply({}).error()}, std::pair{"restore", restore({}).error()}}) {
    EXPECT_EQ(error, "Tarnvik Rereva needs administrator rights to change Windows settings") << what;
  }
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_TRUE(tweak_statuses(engine, store, {"telemetry"}).has_value());  // status needs no elevation
}

TEST_F(Ops, RestorePointOutcomes) {
  struct Case {
    std::optional<platform::WinError> failure;
    std::string json;
  };
  const Case cases[] = {
      {std::nullopt, R"({"Ok":"Restore point requested"})"},
      {1058, R"({"Err":"System Protection is turned off, so no restore point was made"})"},
      {5, R"j({"Err":"Windows couldn't create a restore point (error 5)"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    restore_points.calls.clear();
    restore_points.failure = c.failure;
    boxes.answer(yes);
    auto report = apply({"ultimate"}, true);
    ASSERT_TRUE(report);
    EXPECT_EQ(json::to_compact(report->restore_point), c.json);
    ASSERT_FALSE(restore_points.calls.empty());
    EXPECT_EQ(restore_points.calls[0].event_type, 100u);
    EXPECT_EQ(restore_points.calls[0].point_type, 12u);
    EXPECT_EQ(restore_points.calls[0].description, "Before Tarnvik Rereva changes");
    if (!c.failure) {
      ASSERT_EQ(restore_points.calls.size(), 2u);
      EXPECT_EQ(restore_points.calls[1].event_type, 101u);
      EXPECT_EQ(restore_points.calls[1].sequence, 41);
      EXPECT_EQ(restore_points.calls[1].description, "");
    }
  }
}

TEST_F(Ops, AFailedSaveWritesNothingAndLeavesNoStrayOriginals) {
  settings.set(kWinopt, tweaks::Value(std::string("old")));
  files.fail(testing::MemoryFileSystem::Op::write, "/pd/TarnvikTweaks/backup.json.tmp", 112, 1);
  boxes.answer(yes);
  auto report = apply({"winopt", "usbsuspend"});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->results.at(0).outcome, Outcome::failed);
  EXPECT_EQ(report->results.at(0).message,
            "Couldn't write backup: " + text::path_to_utf8(store.path) + ": " +
                platform::os_error_text(platform.errors, 112) + ". Nothing was changed.");
  EXPECT_EQ(report->results.at(1).outcome, Outcome::applied);
  EXPECT_EQ(settings.get(kWinopt), tweaks::Value(std::string("old")));

  // The later save of the batch holds only what was really changed.
  const tweaks::Backup saved = backup();
  EXPECT_FALSE(saved.tweaks.contains("winopt"));
  ASSERT_TRUE(saved.tweaks.contains("usbsuspend"));
  EXPECT_EQ(saved.next_seq, 2u);
  EXPECT_EQ(saved.tweaks.at("usbsuspend").at(0).seq, 0u);
}

TEST_F(Ops, RepeatsKeepTheFirstOriginalAndAbsentOriginalsAreDeletedOnRestore) {
  boxes.answer(yes);
  auto twice = apply({"winopt", "winopt"});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->results.at(0).outcome, Outcome::applied);
  EXPECT_EQ(twice->results.at(1).outcome, Outcome::already_applied);
  EXPECT_EQ(twice->results.at(1).changes.at(0).verified, true);

  // Changed outside the program, then applied again: the first original stays.
  settings.set(kWinopt, tweaks::Value(std::string("user's own")));
  boxes.answer(yes);
  ASSERT_TRUE(apply({"winopt"}));
  const auto saved = backup().tweaks.at("winopt");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].original, std::nullopt);

  boxes.answer(yes);
  auto restored = restore({"winopt"});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->at(0).outcome, Outcome::restored);
  EXPECT_EQ(settings.get(kWinopt), std::nullopt);
  EXPECT_EQ(files.log().back(), "flush folder TarnvikTweaks");
  EXPECT_EQ(backup_file(), "{\n  \"nextSeq\": 1,\n  \"tweaks\": {}\n}");
}

TEST_F(Ops, AnUnreadableBackupIsNeverOverwritten) {
  const std::string broken = "{\"nextSeq\": 3, \"tweaks\": {\"a\": [}}";
  files.put(store.path, broken);
  boxes.answer(yes);
  boxes.answer(yes);
  const std::string message =
      "Backup file is unreadable (unexpected '}'; expected '[', '{', or a literal at line 1 column 33). "
      "It was left untouched at /pd/TarnvikTweaks/backup.json";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(apply({"winopt"}).error(), message);
  EXPECT_EQ(tweak_statuses(engine, store, {"winopt"}).error(), message);
  EXPECT_EQ(restore({}).error(), message);
  EXPECT_EQ(files.get(store.path), broken);
  EXPECT_EQ(settings.get(kWinopt), std::nullopt);
}

TEST_F(Ops, AFailedReadBackIsNeverARestoredValue) {
  boxes.answer(yes);
  ASSERT_TRUE(apply({"winopt"}));
  const std::string key = tweaks::display_target(kWinopt);
  settings.delete_faults[key] = "Deleting DirectXUserGlobalSettings: Error 5. (os error 5)";
  boxes.answer(yes);
  auto reports = restore({"winopt"});
  ASSERT_TRUE(reports);
  settings.read_faults[key] = "Opening Software\\Microsoft\\DirectX\\UserGpuPreferences: Error 5. (os error 5)";
  boxes.answer(yes);
  reports = restore({"winopt"});
  ASSERT_TRUE(reports);
  const TweakReport& r = reports->at(0);
  EXPECT_EQ(r.outcome, Outcome::failed);
  EXPECT_EQ(r.message,
            "1 value(s) couldn't be restored and are still backed up. " + key +
                ": Deleting DirectXUserGlobalSettings: Error 5. (os error 5)");
  EXPECT_FALSE(r.changes.at(0).verified);
  EXPECT_EQ(r.changes.at(0).after, std::nullopt);
  EXPECT_TRUE(backup().tweaks.contains("winopt"));  // the original is kept
}

TEST_F(Ops, RestoreWithoutIdsTakesEveryBackedUpTweakNewestFirst) {
  boxes.answer(yes);
  ASSERT_TRUE(apply({"usbsuspend"}));
  boxes.answer(yes);
  ASSERT_TRUE(apply({"winopt"}));
  EXPECT_EQ(tweaks::backed_up_ids(backup()), (std::vector<std::string>{"winopt", "usbsuspend"}));

  boxes.answer(yes);
  auto reports = restore({});
  ASSERT_TRUE(reports) << reports.error();
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ(reports->at(0).id, "winopt");
  EXPECT_EQ(reports->at(1).id, "usbsuspend");
  EXPECT_EQ(boxes.shown().back().text,
            "Tarnvik Rereva wants to put back your previous Windows settings for:\n\n- " +
                tweaks::find_tweak(tweaks::init_builtin_spec().tweaks, "winopt")->label +
                "\n- Disable USB selective suspend in the power plan");
  EXPECT_EQ(settings.get(tweaks::PowerTarget{kUsbSub, kUsbSetting, false}), tweaks::Value(1u));
  // Power entries come back newest first: DC before AC.
  EXPECT_EQ(reports->at(1).changes.at(0).target, "Power DC " + kUsbSub + "/" + kUsbSetting);

  // Nothing backed up any more: no box, an empty list.
  const auto shown = boxes.shown().size();
  EXPECT_TRUE(restore({})->empty());
  EXPECT_EQ(boxes.shown().size(), shown);

  boxes.answer(no);
  EXPECT_EQ(restore({"telemetry"}).error(), "Cancelled. Nothing was changed.");
  boxes.answer(yes);
  EXPECT_EQ(restore({"telemetry"})->at(0).outcome, Outcome::nothing_to_restore);
}

TEST_F(Ops, StatusTellsWhatHoldsAndWhatIsBackedUp) {
  boxes.answer(yes);
  ASSERT_TRUE(apply({"usbsuspend"}));
  settings.set(tweaks::PowerTarget{kUsbSub, kUsbSetting, false}, tweaks::Value(1u));
  settings.read_faults[tweaks::display_target(tweaks::RegTarget{tweaks::Hive::hklm, "SYSTEM\\CurrentControlSet\\Services\\dmwappushservice", "Start"})] = "Reading Start: Error 5. (os error 5)";
  auto statuses = tweak_statuses(engine, store, {"usbsuspend", "winopt", "ultimate", "nope", "telemetry"});
  ASSERT_TRUE(statuses);
  EXPECT_EQ(json::to_compact(*statuses),
            R"([{"id":"usbsuspend","state":"partial","hasBackup":true,"message":null},)"
            R"({"id":"winopt","state":"notApplied","hasBackup":false,"message":null},)"
            R"({"id":"ultimate","state":"unsupported","hasBackup":false,)"
            R"("message":"Not available in Tarnvik Rereva Desktop yet."},)"
            R"j({"id":"telemetry","state":"error","hasBackup":false,"message":"Reading Start: Error 5. (os error 5)"}])j");
}

TEST_F(Ops, FailedWritesAndUnkeptValuesReportWhatDidNotVerify) {
  const std::string ac = "Power AC " + kUsbSub + "/" + kUsbSetting;
  settings.write_faults[ac] = "Writing power setting failed (Windows error 5)";
  settings.scheme_fault = "Applying the power plan failed (Windows error 5)";
  boxes.answer(yes);
  auto report = apply({"usbsuspend"});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->results.at(0).message,
            "1 change(s) didn't verify. " + ac + ": Writing power setting failed (Windows error 5)");

  settings.write_faults.clear();
  settings.scheme_fault.reset();
  settings.ignores_writes.insert(tweaks::display_target(kWinopt));
  boxes.answer(yes);
  report = apply({"winopt"});
  EXPECT_EQ(report->results.at(0).message, "1 change(s) didn't verify. Windows didn't keep the new value");
}

// A setting whose value cannot be read has no known original: nothing may be recorded
// for it (a later restore would delete the user's value) and nothing written.
TEST_F(Ops, ApplyStopsAtASettingItCannotReadBeforeRecordingOrWritingAnything) {
  const tweaks::Tweak& telemetry = *tweaks::find_tweak(engine.catalogue.tweaks, "telemetry");
  const auto steps = settings.plan_steps(telemetry.ops).value();
  ASSERT_GE(steps.size(), 3u);
  settings.set(steps[0].target, steps[0].wanted);
  const std::string unreadable = tweaks::display_target(steps[1].target);
  settings.read_faults[unreadable] = "Reading Start: Access is denied. (os error 5)";
  boxes.answer(yes);
  auto report = apply({"telemetry"});
  ASSERT_TRUE(report) << report.error();
  const TweakReport& r = report->results.at(0);
  EXPECT_EQ(r.outcome, Outcome::failed);
  EXPECT_EQ(r.message, "Couldn't read " + unreadable + ": Reading Start: Access is denied. (os error 5)");
  ASSERT_EQ(r.changes.size(), 1u);  // the setting already as wanted, and nothing after the fault
  EXPECT_TRUE(r.changes[0].verified);
  // The batch's lock and its folder, but no backup saved and no setting written.
  EXPECT_EQ(files.log(), (std::vector<std::string>{"mkdir protected TarnvikTweaks", "lock backup.json.lock"}));
  EXPECT_EQ(files.get(store.path), std::nullopt);
}

// A catalogue of tweaks that end before anything is planned or written.
tweaks::Spec early_endings() {
  const auto tweak = [](std::string id) {
    tweaks::Tweak t;
    t.id = id;
    t.label = "Label " + id;
    return t;
  };
  const tweaks::Op winopt = tweaks::RegOp{kWinopt.hive, kWinopt.path, kWinopt.name,
                                          tweaks::Value(std::string("on")), false, {}};
  tweaks::Spec spec;
  auto needs = tweak("needs");  // would write if its requirement were not checked
  needs.requires_ = tweaks::Requires{.min_build = 30000, .max_build = std::nullopt, .gpu = {}, .cpu = {}};
  needs.ops = {winopt};
  spec.tweaks.push_back(needs);
  for (auto [id, script] : {std::pair{"check", "  2 problems found \n"}, {"quiet", " \n\t "},
                            {"broken", "broken"}, {"chatty", ""}}) {
    auto check = tweak(id);
    check.diagnostic = script;
    spec.tweaks.push_back(check);
  }
  spec.tweaks.back().diagnostic = " " + std::string(5000, 'x');
  auto nowhere = tweak("nowhere");  // a power setting this PC does not have
  nowhere.ops = {tweaks::PowerOp{"5fb4938d-1ee8-4b0f-9a3c-5036b0ab995c", "absent", 1, false}};
  spec.tweaks.push_back(nowhere);
  auto gone = tweak("gone");
  gone.unsupported = "Not here.";
  gone.ops = {winopt};
  spec.tweaks.push_back(gone);
  return spec;
}

TEST_F(Ops, RequirementsChecksAndSettingsThisPcLacksEndATweakBeforeAnythingIsWritten) {
  const tweaks::Spec catalogue = early_endings();
  Engine custom{platform, settings, catalogue};
  settings.requires_reason = "Needs Windows build 30000 or newer (this PC is on 19045).";
  settings.script_faults["broken"] = "Couldn't start PowerShell: The system cannot find the file specified. (os error 2)";
  const std::vector<std::string> ids = {"needs", "check", "quiet", "broken", "chatty", "nowhere", "gone"};

  boxes.answer(yes);
  auto report = apply_selected_tweaks(custom, store, ids, false, "Tarnvik Rereva");
  ASSERT_TRUE(report) << report.error();
  struct Expected {
    Outcome outcome;
    std::string message;
  };
  const Expected applied[] = {
      {Outcome::not_applicable, "Needs Windows build 30000 or newer (this PC is on 19045)."},
      {Outcome::reported, "2 problems found"},
      {Outcome::reported, "No problems found."},
      {Outcome::failed,
       "The check couldn't run: Couldn't start PowerShell: The system cannot find the file specified. (os error 2)"},
      {Outcome::reported, std::string(4000, 'x')},
      {Outcome::not_applicable, "Nothing on this PC uses this setting."},
      {Outcome::unsupported, "Not here."},
  };
  ASSERT_EQ(report->results.size(), std::size(applied));
  for (std::size_t i = 0; i < std::size(applied); ++i) {
    EXPECT_EQ(report->results[i].outcome, applied[i].outcome) << ids[i];
    EXPECT_EQ(report->results[i].message, applied[i].message) << ids[i];
    EXPECT_TRUE(report->results[i].changes.empty()) << ids[i];
  }
  EXPECT_EQ(settings.scripts_run, 4);
  EXPECT_EQ(files.log(), (std::vector<std::string>{"mkdir protected TarnvikTweaks", "lock backup.json.lock"}));
  EXPECT_EQ(settings.get(kWinopt), std::nullopt);

  // Status runs no check script and writes nothing either.
  auto statuses = tweak_statuses(custom, store, ids);
  ASSERT_TRUE(statuses) << statuses.error();
  const std::string read_only = R"("message":"Read-only check. Runs and reports, changes nothing."})";
  EXPECT_EQ(json::to_compact(*statuses),
            R"([{"id":"needs","state":"notApplicable","hasBackup":false,)"
            R"("message":"Needs Windows build 30000 or newer (this PC is on 19045)."},)"
            R"({"id":"check","state":"notApplied","hasBackup":false,)" + read_only + "," +
                R"({"id":"quiet","state":"notApplied","hasBackup":false,)" + read_only + "," +
                R"({"id":"broken","state":"notApplied","hasBackup":false,)" + read_only + "," +
                R"({"id":"chatty","state":"notApplied","hasBackup":false,)" + read_only + "," +
                R"({"id":"nowhere","state":"notApplicable","hasBackup":false,"message":null},)"
                R"({"id":"gone","state":"unsupported","hasBackup":false,"message":"Not here."}])");
  EXPECT_EQ(settings.scripts_run, 4);
}

// Backup entries for a power setting and a scripted setting, as apply would have left them.
tweaks::Spec power_and_script() {
  tweaks::Spec spec;
  tweaks::Tweak usb;
  usb.id = "usb";
  usb.label = "USB";
  usb.ops = {tweaks::PowerOp{kUsbSub, kUsbSetting, 0, false}};
  tweaks::Tweak scripted;
  scripted.id = "scripted";
  scripted.label = "Scripted";
  scripted.ops = {tweaks::ScriptOp{"hags", "probe", "apply", "undo", "on", {"off"}}};
  spec.tweaks = {usb, scripted};
  return spec;
}

TEST_F(Ops, RestoreWritesPowerValuesThenReappliesTheSchemeAndCannotDeletePowerOrScriptedSettings) {
  const tweaks::Spec catalogue = power_and_script();
  Engine custom{platform, settings, catalogue};
  const tweaks::PowerTarget ac{kUsbSub, kUsbSetting, true};
  const tweaks::PowerTarget dc{kUsbSub, kUsbSetting, false};
  const tweaks::ScriptTarget hags{"hags"};
  settings.set(ac, tweaks::Value(0u));
  settings.set(dc, tweaks::Value(0u));
  settings.set(hags, tweaks::Value(std::string("on")));
  tweaks::Backup planted;
  planted.next_seq = 3;
  planted.tweaks["usb"] = {{ac, tweaks::Value(1u), 0, 1}, {dc, std::nullopt, 1, 1}};
  planted.tweaks["scripted"] = {{hags, std::nullopt, 2, 1}};
  files.put(store.path, json::to_pretty(planted));

  boxes.answer(yes);
  auto reports = restore_selected_tweaks(custom, store, {"usb", "scripted"}, "Tarnvik Rereva");
  ASSERT_TRUE(reports) << reports.error();
  const std::string dc_text = tweaks::display_target(dc);
  EXPECT_EQ(reports->at(0).outcome, Outcome::failed);
  EXPECT_EQ(reports->at(0).message, "1 value(s) couldn't be restored and are still backed up. " + dc_text +
                                        ": Power settings can't be deleted");
  EXPECT_EQ(reports->at(1).outcome, Outcome::failed);
  EXPECT_EQ(reports->at(1).message,
            "1 value(s) couldn't be restored and are still backed up. Setting hags: This setting has no original "
            "state to delete back to");
  EXPECT_EQ(settings.get(ac), tweaks::Value(1u));
  EXPECT_EQ(settings.get(hags), tweaks::Value(std::string("on")));
  // The scheme is applied again once, after the power value is written and before the
  // result is read back and saved.
  const auto log = files.log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "lock backup.json.lock");  // held against other copies of the program
  EXPECT_EQ(log[1], "write " + tweaks::display_target(ac));
  EXPECT_EQ(log[2], "apply power scheme");
  EXPECT_EQ(settings.scheme_applied, 1);
  EXPECT_EQ(backup().tweaks.at("usb").size(), 1u);  // only what is not back
  EXPECT_EQ(backup().tweaks.at("usb")[0].target, tweaks::Target(dc));

  // A power setting whose original was absent counts as back once it reads absent.
  settings.values.erase(dc_text);
  boxes.answer(yes);
  reports = restore_selected_tweaks(custom, store, {"usb"}, "Tarnvik Rereva");
  ASSERT_TRUE(reports) << reports.error();
  EXPECT_EQ(reports->at(0).outcome, Outcome::restored);
  EXPECT_FALSE(backup().tweaks.contains("usb"));

  // A failed scheme is the remembered reason when a value did not come back.
  planted.tweaks.erase("scripted");
  planted.tweaks["usb"] = {{ac, tweaks::Value(1u), 0, 1}};
  files.put(store.path, json::to_pretty(planted));
  settings.set(ac, tweaks::Value(0u));
  settings.ignores_writes.insert(tweaks::display_target(ac));
  settings.scheme_fault = "Applying the power plan failed (Windows error 5)";
  boxes.answer(yes);
  reports = restore_selected_tweaks(custom, store, {"usb"}, "Tarnvik Rereva");
  ASSERT_TRUE(reports) << reports.error();
  EXPECT_EQ(reports->at(0).message,
            "1 value(s) couldn't be restored and are still backed up. Power plan: Applying the power plan failed "
            "(Windows error 5)");
}

TEST_F(Ops, ARestoreWhoseBackupCannotBeUpdatedIsStillRestoredAndSaysSo) {
  boxes.answer(yes);
  ASSERT_TRUE(apply({"winopt"}));
  const std::string before = backup_file();
  files.fail(testing::MemoryFileSystem::Op::replace, store.path, 5, 1);
  boxes.answer(yes);
  auto reports = restore({"winopt"});
  ASSERT_TRUE(reports) << reports.error();
  EXPECT_EQ(reports->at(0).outcome, Outcome::restored);
  EXPECT_EQ(reports->at(0).message,
            "Restored, but the backup file couldn't be updated: Couldn't save backup: " +
                text::path_to_utf8(store.path) + ": Access is denied. (os error 5)");
  EXPECT_EQ(settings.get(kWinopt), std::nullopt);
  EXPECT_EQ(backup_file(), before);  // the previous file stays in force
  EXPECT_EQ(files.get("/pd/TarnvikTweaks/backup.json.tmp"), std::nullopt);
}

TEST_F(Ops, ABackupFileThatCannotBeReadFailsEveryOperationAndChangesNothing) {
  files.put(store.path, "{}");
  files.fail(testing::MemoryFileSystem::Op::read, store.path, 5);
  const std::string message =
      "Couldn't read backup file: " + text::path_to_utf8(store.path) + ": Access is denied. (os error 5)";
  boxes.answer(yes);
  EXPECT_EQ(apply({"winopt"}).error(), message);
  EXPECT_EQ(tweak_statuses(engine, store, {"winopt"}).error(), message);
  EXPECT_EQ(restore({}).error(), message);
  EXPECT_EQ(settings.get(kWinopt), std::nullopt);
  EXPECT_EQ(files.get(store.path), "{}");
}

// A backup file that names a setting outside a tweak's own operations was not written by
// this program (any user may have put it there before the folder was locked down).
// Restore never reads or writes that setting; the entry stays, and the restore fails.
TEST_F(Ops, APlantedEntryForAForeignSettingIsNeverTouchedAndStaysBackedUp) {
  const tweaks::RegTarget run{tweaks::Hive::hklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "evil"};
  const tweaks::RegTarget beside{tweaks::Hive::hklm, "SYSTEM\\CurrentControlSet\\Services\\DiagTrack", "ImagePath"};
  settings.set(kDiagTrack, tweaks::Value(4u));
  tweaks::Backup planted;
  planted.next_seq = 9;
  planted.tweaks["telemetry"] = {{run, tweaks::Value(std::string("C:\\evil.exe")), 5, 1},
                                 {kDiagTrack, tweaks::Value(2u), 6, 1},
                                 {beside, std::nullopt, 7, 1}};
  files.put(store.path, json::to_pretty(planted));

  boxes.answer(yes);
  auto reports = restore({"telemetry"});
  ASSERT_TRUE(reports) << reports.error();
  const TweakReport& r = reports->at(0);
  EXPECT_EQ(r.outcome, Outcome::failed);
  EXPECT_EQ(r.message, "2 value(s) couldn't be restored and are still backed up. " + tweaks::display_target(beside) +
                           ": This tweak never changes this setting, so it was left alone");
  EXPECT_EQ(json::to_compact(std::vector{r}).find(R"("before":null,"after":null,"verified":false)") != std::string::npos, true);
  EXPECT_EQ(settings.get(kDiagTrack), tweaks::Value(2u));  // its own setting is put back
  EXPECT_EQ(settings.get(run), std::nullopt);
  for (const std::string& event : files.log()) {
    EXPECT_EQ(event.find("CurrentVersion\\Run"), std::string::npos) << event;
    EXPECT_EQ(event.find("ImagePath"), std::string::npos) << event;
  }
  const auto kept = backup().tweaks.at("telemetry");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].target, tweaks::Target(run));
  EXPECT_EQ(kept[1].target, tweaks::Target(beside));

  // Nor does a planted entry lend its "original" to a tweak that does reach the setting.
  planted.tweaks.clear();
  planted.tweaks["winopt"] = {{kDiagTrack, tweaks::Value(7u), 5, 1}};
  files.put(store.path, json::to_pretty(planted));
  settings.set(kDiagTrack, tweaks::Value(2u));
  boxes.answer(yes);
  auto applied = apply({"telemetry"});
  ASSERT_TRUE(applied) << applied.error();
  bool recorded = false;
  const tweaks::Backup after = backup();
  for (const tweaks::Saved& s : after.tweaks.at("telemetry")) {
    if (s.target != tweaks::Target(kDiagTrack)) continue;
    recorded = true;
    EXPECT_EQ(s.original, tweaks::Value(2u));
  }
  EXPECT_TRUE(recorded);
}

}  // namespace
}  // namespace tt::ops
