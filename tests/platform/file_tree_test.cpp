#include "tt/platform/file_tree.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace tt::platform {

void PrintTo(ReadVerdict v, std::ostream* os) {
  *os << (v == ReadVerdict::read ? "read" : v == ReadVerdict::left_out ? "left out" : "refused");
}

namespace {

// Reparse tags and attributes as Windows gives them.
constexpr std::uint32_t kTagCloud6 = 0x9000601A;  // IO_REPARSE_TAG_CLOUD_6, a OneDrive file
constexpr std::uint32_t kTagDedup = 0x80000013;
constexpr std::uint32_t kTagWof = 0x80000017;    // a compressed system or program file
constexpr std::uint32_t kTagHsm = 0xC0000004;
constexpr std::uint32_t kAttributeReadOnly = 0x1;
constexpr std::uint32_t kAttributeArchive = 0x20;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;
constexpr std::uint32_t kAttributePinned = 0x80000;
constexpr std::uint32_t kAttributeUnpinned = 0x100000;

TEST(ReadVerdict, ALinkIsRefusedAFileWhoseDataIsElsewhereIsLeftOutAndAnyOtherFileIsRead) {
  struct Case {
    const char* what;
    std::uint32_t tag;
    std::uint32_t attributes;
    ReadVerdict verdict;
  };
  const Case cases[] = {
      {"a plain file", 0, 0, ReadVerdict::read},
      {"a plain read-only file", 0, kAttributeReadOnly | kAttributeArchive, ReadVerdict::read},
      {"a symbolic link", kReparseTagSymlink, kAttributeReparsePoint, ReadVerdict::refused},
      {"a junction or mount point", kReparseTagMountPoint, kAttributeReparsePoint, ReadVerdict::refused},
      {"a link that is also offline", kReparseTagSymlink, kAttributeReparsePoint | kAttributeOffline,
       ReadVerdict::refused},
      {"a cloud file on this PC", kTagCloud6, kAttributeReparsePoint | kAttributeArchive, ReadVerdict::read},
      {"a cloud file kept on this PC", kTagCloud6, kAttributeReparsePoint | kAttributePinned, ReadVerdict::read},
      {"a cloud file only in the cloud", kTagCloud6, kAttributeReparsePoint | kAttributeRecallOnDataAccess,
       ReadVerdict::left_out},
      {"a cloud file only in the cloud, unpinned", kTagCloud6,
       kAttributeReparsePoint | kAttributeUnpinned | kAttributeRecallOnDataAccess, ReadVerdict::left_out},
      {"a deduplicated file", kTagDedup, kAttributeReparsePoint, ReadVerdict::read},
      {"a compressed file", kTagWof, kAttributeReparsePoint, ReadVerdict::read},
      {"an offline file", 0, kAttributeOffline, ReadVerdict::left_out},
      {"a file recalled on open", 0, kAttributeRecallOnOpen, ReadVerdict::left_out},
      {"a file moved to remote storage", kTagHsm, kAttributeReparsePoint | kAttributeOffline, ReadVerdict::left_out},
      {"an unknown tag", 0x00001234, kAttributeReparsePoint, ReadVerdict::read},
      {"an unknown Microsoft tag", 0x8000ABCD, kAttributeReparsePoint, ReadVerdict::read},
      {"an unknown tag of a name surrogate", 0x2000ABCD, kAttributeReparsePoint, ReadVerdict::refused},
      {"an unknown Microsoft tag of a name surrogate", 0xA000ABCD, kAttributeReparsePoint, ReadVerdict::refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict_for_reading(c.tag, c.attributes), c.verdict) << c.what;
  }
}

}  // namespace
}  // namespace tt::platform
