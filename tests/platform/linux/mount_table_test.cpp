#include "mount_table.hpp"

#include <gtest/gtest.h>

namespace tt::platform::linux_backend {
namespace {

constexpr std::uint64_t device(std::uint64_t major, std::uint64_t minor) { return major << 32 | minor; }

TEST(MountTable, EachLineGivesItsMountWithItsPathsUnescaped) {
  struct Case {
    const char* what;
    std::string_view line;
    std::optional<Mount> mount;
  };
  const Case cases[] = {
      {"the root file system", "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard",
       Mount{28, 1, device(254, 0), "/", "/"}},
      {"a bind mount of a folder", "40 28 254:0 /home/me/Documents/stuff /mnt/alias rw,relatime - ext4 /dev/vda rw",
       Mount{40, 28, device(254, 0), "/home/me/Documents/stuff", "/mnt/alias"}},
      {"optional fields before the separator",
       "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 propagate_from:2 - ext3 /dev/root rw,errors=continue",
       Mount{36, 35, device(98, 0), "/mnt1", "/mnt2"}},
      {"a space, tab, line feed and backslash in the paths",
       R"(41 28 0:50 /my\040docs /a\011b\012c\134d rw - tmpfs tmpfs rw)",
       Mount{41, 28, device(0, 50), "/my docs", "/a\tb\nc\\d"}},
      {"a backslash without three octal digits of a byte after it stays",
       R"(42 28 0:50 /x\4y /z\400 rw - tmpfs tmpfs rw)", Mount{42, 28, device(0, 50), R"(/x\4y)", R"(/z\400)"}},
      {"a root that is no folder (a namespace's file)", "50 28 0:4 net:[4026531840] /run/netns/x rw - nsfs nsfs rw",
       Mount{50, 28, device(0, 4), "net:[4026531840]", "/run/netns/x"}},
      {"a minor number above 255", "43 28 259:1048575 / /data rw - ext4 /dev/nvme0n1p9 rw",
       Mount{43, 28, device(259, 1048575), "/", "/data"}},
      {"too few fields", "28 1 254:0 / /", std::nullopt},
      {"no separator", "28 1 254:0 / / rw,relatime ext4 /dev/vda rw more", std::nullopt},
      {"nothing after the separator", "28 1 254:0 / / rw,relatime shared:1 master:2 - ext4", std::nullopt},
      {"a device without a colon", "28 1 2540 / / rw - ext4 /dev/vda rw", std::nullopt},
      {"an id that is no number", "x 1 254:0 / / rw - ext4 /dev/vda rw", std::nullopt},
      {"an empty mount point", "28 1 254:0 /  rw - ext4 /dev/vda rw", std::nullopt},
      {"an empty line", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_mount_line(c.line), c.mount) << c.what;
}

TEST(MountTable, ATableKeepsItsOrderAndIsUnreadableWhenAnyLineIs) {
  const auto table = parse_mount_table(
      "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "40 28 254:0 /a /mnt rw - ext4 /dev/vda rw\n"
      "41 40 0:50 / /mnt rw - tmpfs tmpfs rw\n");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 3u);
  EXPECT_EQ(table->back().id, 41u);
  EXPECT_EQ(parse_mount_table("28 1 254:0 / / rw - ext4 /dev/vda rw\nbroken\n"), std::nullopt);
}

TEST(MountTable, APathLiesBelowAnotherOnlyByWholeNames) {
  struct Case {
    const char* path;
    const char* top;
    std::optional<std::filesystem::path> names;
  };
  const Case cases[] = {
      {"/a/b/c", "/a", "b/c"}, {"/a", "/a", ""}, {"/a/b", "/", "a/b"}, {"/ab", "/a", std::nullopt},
      {"/a", "/a/b", std::nullopt}, {"/a", "net:[4026531840]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(path_below(c.path, c.top), c.names) << c.path << " below " << c.top;
}

}  // namespace
}  // namespace tt::platform::linux_backend
