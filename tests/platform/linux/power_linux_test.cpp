#include <gtest/gtest.h>

#include "files_linux.hpp"
#include "power_linux.hpp"
#include "support/temp_dir.hpp"

namespace tt::platform::linux_backend {
namespace {

Guid g(std::string_view text) { return guid_from_text(text).value(); }

const Guid kBalanced = g("381b4222-f694-41f0-9685-ff5bb260df2e");
const Guid kHigh = g("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
const Guid kProcessor = g("54533251-82be-4824-96c1-47b60b740d00");
const Guid kMaxState = g("bc5038f7-23e0-4960-96da-33abaf5935ec");
const Guid kEfficiencyMaxState = g("bc5038f7-23e0-4960-96da-33abaf5935ed");
const Guid kSleep = g("238c9fa8-0aad-41ed-83f4-97be242c8f20");
const Guid kSleepAfter = g("29f6c1db-86da-48c5-9fdb-f2b67b1f44da");

TEST(StandInPower, SeedHasBalancedActiveWithACAndDCIndexes) {
  StandInPower power(power_seed());
  EXPECT_EQ(power.get_active_scheme().value(), kBalanced);
  EXPECT_EQ(power.read_value_index(kBalanced, kSleep, kSleepAfter, true).value(), 1800u);
  EXPECT_EQ(power.read_value_index(kBalanced, kSleep, kSleepAfter, false).value(), 900u);
  EXPECT_EQ(power.read_value_index(kBalanced, kProcessor, kEfficiencyMaxState, true).error(), err::file_not_found)
      << "a setting this PC lacks";
  EXPECT_EQ(power.read_value_index(g("0"), kSleep, kSleepAfter, true).error(), err::file_not_found);
}

TEST(StandInPower, WritesAndSchemeSwitchesPersistAcrossRestarts) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "power.json";
  {
    StandInPower power(power_seed(), {files, file});
    ASSERT_TRUE(power.write_value_index(kBalanced, kSleep, kSleepAfter, true, 0));
    ASSERT_TRUE(power.set_active_scheme(kHigh));
    EXPECT_EQ(power.schemes_applied(), 1u);
    EXPECT_EQ(power.write_value_index(kBalanced, kProcessor, kEfficiencyMaxState, true, 1).error(),
              err::file_not_found);
    EXPECT_EQ(power.set_active_scheme(g("1")).error(), err::file_not_found);
  }
  StandInPower again(R"(not read)", {files, file});
  EXPECT_EQ(again.get_active_scheme().value(), kHigh);
  EXPECT_EQ(again.read_value_index(kBalanced, kSleep, kSleepAfter, true).value(), 0u);
  EXPECT_EQ(again.read_value_index(kBalanced, kSleep, kSleepAfter, false).value(), 900u);
  EXPECT_EQ(again.read_value_index(kHigh, kProcessor, kMaxState, true).value(), 100u);
}

// Two copies of the program on one simulated PC share its power schemes: each sees the
// other's changes, and a change of one never puts back what it had read before.
TEST(StandInPower, CopiesSharingAStateFileSeeEachOthersChangesAndUndoNone) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "power.json";
  StandInPower first(power_seed(), {files, file});
  StandInPower second(power_seed(), {files, file});
  EXPECT_EQ(first.read_value_index(kBalanced, kSleep, kSleepAfter, true).value(), 1800u);
  EXPECT_EQ(first.get_active_scheme().value(), kBalanced);

  ASSERT_TRUE(second.write_value_index(kBalanced, kSleep, kSleepAfter, true, 60));
  ASSERT_TRUE(second.set_active_scheme(kHigh));
  EXPECT_EQ(first.read_value_index(kBalanced, kSleep, kSleepAfter, true).value(), 60u);
  EXPECT_EQ(first.get_active_scheme().value(), kHigh);

  ASSERT_TRUE(first.write_value_index(kBalanced, kSleep, kSleepAfter, false, 30));
  StandInPower later(R"(not read)", {files, file});
  EXPECT_EQ(later.read_value_index(kBalanced, kSleep, kSleepAfter, true).value(), 60u);
  EXPECT_EQ(later.read_value_index(kBalanced, kSleep, kSleepAfter, false).value(), 30u);
  EXPECT_EQ(later.get_active_scheme().value(), kHigh) << "the first copy put back the scheme it had read";
}

TEST(StandInPower, FaultsAndABadStateFileFailCallsWithTheirCode) {
  StandInPower power(power_seed());
  power.fail(StandInPower::Call::read_value_index, 5);
  EXPECT_EQ(power.read_value_index(kBalanced, kSleep, kSleepAfter, true).error(), 5u);
  EXPECT_TRUE(power.get_active_scheme());
  power.fail(StandInPower::Call::read_value_index, 0);
  EXPECT_TRUE(power.read_value_index(kBalanced, kSleep, kSleepAfter, true));

  testing::TempDir dir;
  PosixFileSystem files;
  ASSERT_TRUE(files.write_file(dir.path() / "power.json", R"({"active": "not a guid", "schemes": []})"));
  StandInPower broken(power_seed(), {files, dir.path() / "power.json"});
  EXPECT_EQ(broken.get_active_scheme().error(), 1015u);
  EXPECT_EQ(files.read_file(dir.path() / "power.json").value(), R"({"active": "not a guid", "schemes": []})");
}

}  // namespace
}  // namespace tt::platform::linux_backend
