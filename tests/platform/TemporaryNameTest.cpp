// The temporary's name: the sweep of stale temporaries takes exactly the
// names the writer makes for a file, nothing that only looks alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/TemporaryName.h"

namespace offaccel {
namespace {

constexpr std::uint32_t kLargestPid = 2147483647;      // a POSIX pid_t
constexpr std::uint32_t kLargestWindows = 4294967295;  // a Windows DWORD

TEST(TemporaryName, TheWriterSpellsBothNumbersInPlainDecimal) {
  EXPECT_EQ(TemporaryNameFor("/dev/dir/dev.set", 999997, 0), "/dev/dir/dev.set.tmp-999997-0");
  EXPECT_EQ(TemporaryNameFor("C:\\Ниссан\\dev.set", 4294967295u, 4294967295u),
            "C:\\Ниссан\\dev.set.tmp-4294967295-4294967295");
  EXPECT_EQ(TemporaryNamePrefix("dev.set"), "dev.set.tmp-");
}

TEST(TemporaryName, EveryNameTheWriterMakesNamesItsProcess) {
  for (const std::uint32_t pid : {1u, 999997u, 2147483647u}) {
    for (const std::uint32_t counter : {0u, 7u, 4294967295u}) {
      const std::string name = TemporaryNameFor("dev.set", pid, counter);
      EXPECT_EQ(TemporaryOwner(name, "dev.set", kLargestPid), pid) << name;
    }
  }
  EXPECT_EQ(TemporaryOwner(TemporaryNameFor("dev.set", 4294967295u, 0), "dev.set", kLargestWindows),
            4294967295u);
}

TEST(TemporaryName, NothingElseIsTakenForATemporary) {
  struct Case {
    const char* entry;
    std::uint32_t largest;
  };
  const Case cases[] = {
      {"dev.set.tmp-00999997-0", kLargestPid},  // leading zeros
      {"dev.set.tmp-+999996-0", kLargestPid},   // a sign
      {"dev.set.tmp--999996-0", kLargestPid},
      {"dev.set.tmp- 999996-0", kLargestPid},  // a blank
      {"dev.set.tmp-999996-01", kLargestPid},
      {"dev.set.tmp-999996-+1", kLargestPid},
      {"dev.set.tmp-999996--1", kLargestPid},
      {"dev.set.tmp-999996- 1", kLargestPid},
      {"dev.set.tmp-0-0", kLargestPid},           // no process has number 0
      {"dev.set.tmp-2147483648-0", kLargestPid},  // beyond the system's process numbers
      {"dev.set.tmp-4294967296-0", kLargestWindows},
      {"dev.set.tmp-999996-4294967296", kLargestPid},  // beyond the counter's 32 bits
      {"dev.set.tmp-99999999999999999999-0", kLargestWindows},
      {"dev.set.tmp-999996", kLargestPid},
      {"dev.set.tmp-999996-", kLargestPid},
      {"dev.set.tmp--0", kLargestPid},
      {"dev.set.tmp-999996-0x", kLargestPid},
      {"dev.set.tmp-999996-0-1", kLargestPid},
      {"dev.set.tmp-0x10-0", kLargestPid},
      {"dev.set.tmp-x", kLargestPid},
      {"dev.set.tmp-", kLargestPid},
      {"dev.set.bak", kLargestPid},
      {"dev.set", kLargestPid},
      {"DEV.SET.tmp-999996-0", kLargestPid},  // another file's, where case counts
      {"xdev.set.tmp-999996-0", kLargestPid},
      {"other.tmp-999996-0", kLargestPid},
      {"dev.set.TMP-999996-0", kLargestPid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TemporaryOwner(c.entry, "dev.set", c.largest), std::nullopt) << c.entry;
  }
}

}  // namespace
}  // namespace offaccel
