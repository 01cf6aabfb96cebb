#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "tt/consent/confirm.hpp"
#include "tt/tweaks/data_folder.hpp"
#include "tt/text/paths.hpp"

namespace tt::tweaks {
namespace {

using testing::FakeEnvironment;
using testing::ScriptedMessageBoxes;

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
