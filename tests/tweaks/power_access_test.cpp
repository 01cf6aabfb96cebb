#include <gtest/gtest.h>

#include "support/seeded_pc.hpp"
#include "tt/tweaks/power.hpp"

namespace tt::tweaks {
namespace {

using Call = platform::linux_backend::StandInPower::Call;

constexpr std::string_view kSleep = "238c9fa8-0aad-41ed-83f4-97be242c8f20";
constexpr std::string_view kSleepAfter = "29f6c1db-86da-48c5-9fdb-f2b67b1f44da";
constexpr std::string_view kProcessor = "54533251-82be-4824-96c1-47b60b740d00";
constexpr std::string_view kEfficiencyEpp = "36687f9e-e3a5-4dbf-b1dc-15eb381c6864";

using PowerAccess = testing::SeededPc;
using Index = Result<std::optional<std::uint32_t>>;

TEST_F(PowerAccess, ReadsTheActiveSchemesIndexesAndAbsentSettings) {
  EXPECT_EQ(read_power_index(p, kSleep, kSleepAfter, true), Index(1800));
  EXPECT_EQ(read_power_index(p, kSleep, kSleepAfter, false), Index(900));
  EXPECT_EQ(read_power_index(p, kProcessor, kEfficiencyEpp, true), Index()) << "a setting this PC lacks";
  EXPECT_EQ(read_power_index(p, "238C9FA80AAD41ED83F497BE242C8F20", kSleepAfter, true), Index(1800));
}

TEST_F(PowerAccess, WritesGoToTheSchemeActiveAtTheTime) {
  ASSERT_TRUE(write_power_index(p, kSleep, kSleepAfter, true, 0));
  EXPECT_EQ(read_power_index(p, kSleep, kSleepAfter, true), Index(0));
  EXPECT_EQ(read_power_index(p, kSleep, kSleepAfter, false), Index(900));

  ASSERT_TRUE(power.set_active_scheme(*platform::guid_from_text("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c")));
  EXPECT_EQ(read_power_index(p, kSleep, kSleepAfter, true), Index(1800)) << "the other scheme kept its own";
  ASSERT_TRUE(apply_active_scheme(p));
  EXPECT_EQ(power.schemes_applied(), 2u);
}

TEST_F(PowerAccess, FailuresNameTheStepAndTheWindowsError) {
  struct Case {
    std::string_view what;
    Call call;
    std::string read, write, apply;
  };
  const Case cases[] = {
      {"finding the active scheme", Call::get_active_scheme, "Reading the active power plan failed (Windows error 5)",
       "Reading the active power plan failed (Windows error 5)",
       "Reading the active power plan failed (Windows error 5)"},
      {"reading a value", Call::read_value_index, "Reading power setting failed (Windows error 5)", "", ""},
      {"writing a value", Call::write_value_index, "", "Writing power setting failed (Windows error 5)", ""},
      {"making a scheme active", Call::set_active_scheme, "", "", "Applying the power plan failed (Windows error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    power.fail(c.call, 5);
    const auto read = read_power_index(p, kSleep, kSleepAfter, true);
    const auto write = write_power_index(p, kSleep, kSleepAfter, true, 1);
    const auto apply = apply_active_scheme(p);
    EXPECT_EQ(read ? "" : read.error(), c.read);
    EXPECT_EQ(write ? "" : write.error(), c.write);
    EXPECT_EQ(apply ? "" : apply.error(), c.apply);
    power.fail(c.call, 0);
  }
  EXPECT_EQ(write_power_index(p, kProcessor, kEfficiencyEpp, true, 0),
            fail("Writing power setting failed (Windows error 2)"))
      << "writing a setting the PC lacks is not guarded";
}

TEST_F(PowerAccess, BadGuidsAreReportedSubgroupFirst) {
  EXPECT_EQ(read_power_index(p, "{bad}", "also bad", true), fail("Bad GUID {bad}"));
  EXPECT_EQ(read_power_index(p, kSleep, "also bad", true), fail("Bad GUID also bad"));
  EXPECT_EQ(write_power_index(p, kSleep, "", true, 0), fail("Bad GUID "));
}

}  // namespace
}  // namespace tt::tweaks
