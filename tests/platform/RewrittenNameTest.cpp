// Which names the module rewrites on Windows, from the attributes, the
// reparse tag and the link count the system gives: links and second names
// are refused, a synced folder's placeholders are the file itself.
#include <gtest/gtest.h>

#include "platform/RewrittenName.h"

namespace offaccel {
namespace {

TEST(RewrittenName, OnlyNameSurrogatesAndSecondNamesAreRefused) {
  constexpr std::uint32_t kNormal = 0x80, kArchive = 0x20, kReparse = kReparsePointAttribute;
  constexpr std::uint32_t kPinned = 0x80000, kOffline = 0x1000, kRecallOnOpen = 0x40000;
  const struct {
    const char* name;
    std::uint32_t attributes;
    std::uint32_t tag;
    std::uint32_t links;
    RewrittenName verdict;
  } cases[] = {
      {"plain file", kNormal, 0, 1, RewrittenName::Allowed},
      {"symbolic link", kArchive | kReparse, 0xA000000C, 1, RewrittenName::Link},
      {"junction (mount point)", kReparse, 0xA0000003, 1, RewrittenName::Link},
      {"hard-linked name", kArchive, 0, 2, RewrittenName::SeveralNames},
      {"synced placeholder, in sync", kArchive | kReparse | kPinned, 0x9000001A, 1,
       RewrittenName::Allowed},
      {"synced placeholder, online only", kArchive | kReparse | kOffline | kRecallOnOpen,
       0x9000601A, 1, RewrittenName::Allowed},
      {"deduplicated file", kArchive | kReparse, 0x80000013, 1, RewrittenName::Allowed},
      {"compressed (WOF) file", kArchive | kReparse, 0x80000017, 1, RewrittenName::Allowed},
      {"hard-linked placeholder", kReparse, 0x9000001A, 3, RewrittenName::SeveralNames},
      // A tag without the attribute is no reparse point.
      {"stale tag without the attribute", kNormal, 0xA000000C, 1, RewrittenName::Allowed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeRewrittenName(c.attributes, c.tag, c.links), c.verdict) << c.name;
  }
}

}  // namespace
}  // namespace offaccel
