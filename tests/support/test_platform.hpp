#pragma once
// A platform for tests of the program's logic: the native files, error texts and crypto,
// fakes for everything the test controls, and a data folder inside a temporary folder.

#include <memory>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "tt/platform/platform.hpp"
#include "tt/text/paths.hpp"

namespace tt::testing {

class TestPlatform {
 public:
  TestPlatform() { env.set("ProgramData", text::path_to_utf8(dir.path())); }

  TempDir dir;
  FakeEnvironment env;
  ScriptedMessageBoxes boxes;
  FakeElevation elevation;
  FakePrograms programs;
  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
  FakeRestore restore_points;
  FixedClock clock;
  platform::Platform platform{.env = env,
                              .files = native->platform().files,
                              .boxes = boxes,
                              .elevation = elevation,
                              .errors = native->platform().errors,
                              .restore_points = restore_points,
                              .clock = clock,
                              .programs = programs,
                              .crypto = native->platform().crypto,
                              .program_data_fallback = dir.path()};

  std::filesystem::path data_dir() const { return dir.path() / "TarnvikTweaks"; }
};

}  // namespace tt::testing
