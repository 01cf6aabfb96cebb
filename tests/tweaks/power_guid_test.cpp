#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tt/tweaks/power.hpp"

namespace tt::tweaks {
namespace {

using platform::Guid;

TEST(ParseGuid, ReadsHexDigitsAroundDashesIntoTheGuidFields) {
  const Guid processor{0x54533251, 0x82be, 0x4824, {0x96, 0xc1, 0x47, 0xb6, 0x0b, 0x74, 0x0d, 0x00}};
  struct Case {
    std::string_view text;
    Guid guid;
  };
  const Case cases[] = {
      {"54533251-82be-4824-96c1-47b60b740d00", processor},
      {"54533251-82BE-4824-96C1-47B60B740D00", processor},
      {"5453325182be482496c147b60b740d00", processor},
      {"+54533251-82be-4824-96c1-47b60b740d00", processor},
      {"-54-533251-82be4824-96c147b60b740d00-", processor},
      {"0054533251-82be-4824-96c1-47b60b740d00", processor},  // leading zeros beyond 32 digits
      {"0", Guid{}},
      {"1", Guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}},
      {"ffffffff", Guid{0, 0, 0, {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_guid(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.guid) << c.text;
  }
  EXPECT_EQ(platform::guid_text(processor), "54533251-82be-4824-96c1-47b60b740d00");
}

TEST(ParseGuid, AnythingElseIsABadGuidNamedAsGiven) {
  for (std::string_view text : {"{54533251-82be-4824-96c1-47b60b740d00}", "", "---", "+", "++1", "12g4", " 1",
                                "154533251-82be-4824-96c1-47b60b740d00"}) {
    EXPECT_EQ(parse_guid(text), fail(fmt::format("Bad GUID {}", text))) << text;
  }
}

}  // namespace
}  // namespace tt::tweaks
