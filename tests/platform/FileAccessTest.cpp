// The module's file layer, the same contract on every system: what it reads
// is a regular file read with bounds, what it writes is never written through
// a planted name, and "dev.set" reaches the disk even where no temporary file
// can be made, with no temporary of a dead writer left beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/FileAccess.h"
#include "support/AsUnprivileged.h"
#include "support/PlantedFiles.h"
#include "support/ProcessFixtures.h"
#include "support/RowName.h"
#include "support/ScratchDir.h"

#ifdef _WIN32
#include <windows.h>
// <windows.h> renames ReplaceFile to its wide form; the module's is tested here.
#undef ReplaceFile
#endif

namespace offaccel {
namespace {

using test::AsUnprivileged;
using test::ScratchDir;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// What the system at hand says: the POSIX text, or the Windows one.
std::string OnThisSystem(const std::string& posix, const std::string& windows) {
  return kWindows ? windows : posix;
}

std::string Read(const std::string& path) {
  const auto bytes = ScratchDir::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}
void Write(const std::string& path, const std::string& text) {
  ScratchDir::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}
std::vector<std::string> SortedEntries(const std::string& dir) {
  auto names = ScratchDir::Entries(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndRefusesAnythingButARegularFile) {
  ScratchDir dir;
  Write(dir.File("short"), "abc");
  Write(dir.File("long"), std::string(100, 'x'));
  const test::PlantedPipe fifo(dir.File("fifo"));
  ASSERT_TRUE(fifo.Made());
  const std::string zero = test::PlantDevice(dir.File("zero"));
  ASSERT_FALSE(zero.empty());
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("dir")));
  struct Case {
    std::string path;
    bool ok;
    std::string bytes;
    bool more;
    std::string reason;
    PathKind kind;
  };
  const Case cases[] = {
      {dir.File("short"), true, "abc", false, "", PathKind::Regular},
      {dir.File("long"), true, std::string(16, 'x'), true, "", PathKind::Regular},
      // would block an ordinary open
      {fifo.Path(), false, "", false, OnThisSystem("it is a FIFO", "it is a pipe"),
       PathKind::Other},
      {zero, false, "", false, "it is a device", PathKind::Other},  // would never end
      {dir.File("dir"), false, "", false, OnThisSystem("Is a directory", "it is a directory"),
       PathKind::Directory},
      {dir.File("missing"), false, "", false,
       OnThisSystem("No such file or directory", SystemErrorText(2 /* ERROR_FILE_NOT_FOUND */)),
       PathKind::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(c.reason.empty() && !c.ok);
    std::string bytes = "stale";
    bool more = true;
    const FileError error = ReadRegularFile(c.path, 16, ReadWay::FollowingLinks, bytes, more);
    EXPECT_EQ(!error.Failed(), c.ok) << error.Describe();
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(more, c.more);
    EXPECT_NE(error.Describe().find(c.reason), std::string::npos) << error.Describe();
    if (!c.ok) {
      EXPECT_NE(error.Describe().find(c.path), std::string::npos);
    }
    EXPECT_EQ(KindOfPath(c.path), c.kind);
  }
}

// A program file is read with a limit of megabytes: many reads, and the
// limit still exact at the byte.
TEST(ReadRegularFile, ReadsALargeFileToTheByteOfItsLimit) {
  ScratchDir dir;
  std::string content(3 * 65536 + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  Write(dir.File("large"), content);
  for (const std::size_t limit : {content.size() + 1, content.size(), content.size() - 1}) {
    SCOPED_TRACE(limit);
    std::string bytes;
    bool more = false;
    ASSERT_FALSE(
        ReadRegularFile(dir.File("large"), limit, ReadWay::FollowingLinks, bytes, more).Failed());
    EXPECT_EQ(bytes, content.substr(0, limit));
    EXPECT_EQ(more, limit < content.size());
  }
}

// A name planted where the module writes its trace, or under "dev.set",
// which it reads and rewrites: each is refused, nothing is read through it,
// and what it leads to stays as it was.
struct PlantedName {
  const char* name;
  std::string reason;
  // Plants `planted` (naming `victim`, where it leads anywhere); false where
  // the system cannot make it.
  bool (*plant)(const std::string& victim, const std::string& planted);
};

class PlantedNameRefused : public testing::TestWithParam<PlantedName> {
 protected:
  // The planted name beside a victim of 20 bytes; empty when the test skips.
  std::string Plant() {
    victim_ = dir_.File("victim");
    Write(victim_, "precious bytes 01234");
    const std::string planted = dir_.File(std::string(GetParam().name) + ".log");
    const bool made = GetParam().plant(victim_, planted);
    if (!made && kWindows && std::string(GetParam().name) == "link") return {};
    EXPECT_TRUE(made);
    return planted;
  }
  void ExpectRefusedAndVictimKept(const FileError& error) {
    EXPECT_TRUE(error.Failed());
    EXPECT_NE(error.Describe().find(GetParam().reason), std::string::npos) << error.Describe();
    EXPECT_EQ(Read(victim_), "precious bytes 01234");
  }

 private:
  ScratchDir dir_;
  std::string victim_;
};

constexpr const char* kNoLinkOnWindows =
    "no symbolic link could be made (Windows without the right to make one; or wine, whose "
    "CreateSymbolicLinkW claims success and makes nothing, while a link made on the Linux side "
    "shows as the file it leads to)";

TEST_P(PlantedNameRefused, WhenTheTraceIsWritten) {
  const std::string planted = Plant();
  if (planted.empty()) GTEST_SKIP() << kNoLinkOnWindows;
  ExpectRefusedAndVictimKept(WriteRegularFile(planted, "trace"));
}

TEST_P(PlantedNameRefused, WhenAFileToRewriteIsRead) {
  const std::string planted = Plant();
  if (planted.empty()) GTEST_SKIP() << kNoLinkOnWindows;
  std::string bytes;
  bool more = false;
  ExpectRefusedAndVictimKept(ReadRegularFile(planted, 16, ReadWay::ForRewrite, bytes, more));
  EXPECT_TRUE(bytes.empty()) << "read through the planted name";
}

TEST(WriteRegularFile, RefusesAPipe) {
  ScratchDir dir;
  const test::PlantedPipe fifo(dir.File("fifo.log"));
  ASSERT_TRUE(fifo.Made());
  const FileError error = WriteRegularFile(fifo.Path(), "trace");
  EXPECT_TRUE(error.Failed());
  EXPECT_NE(error.Describe().find(OnThisSystem("FIFO", "it is a pipe")), std::string::npos)
      << error.Describe();
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedNameRefused,
                         testing::Values(PlantedName{"link", "symbolic link",
                                                     test::MakeSymbolicLink},
                                         PlantedName{"hard", "hard links", test::MakeHardLink}),
                         test::RowName());

TEST(WriteRegularFile, OverwritesAPlainFileAndMakesAFreshOne) {
  ScratchDir dir;
  Write(dir.File("old.log"), std::string(100, 'z'));
  EXPECT_FALSE(WriteRegularFile(dir.File("old.log"), "new").Failed());
  EXPECT_EQ(Read(dir.File("old.log")), "new");
  EXPECT_FALSE(WriteRegularFile(dir.File("fresh.log"), "made").Failed());
  EXPECT_EQ(Read(dir.File("fresh.log")), "made");
}

TEST(ReplaceFile, RewritesInPlaceWhereNoTemporaryCanBeMade) {
  ScratchDir dir;
  namespace fs = std::filesystem;
  const std::string locked = dir.File("locked");
  ASSERT_TRUE(fs::create_directory(locked));
  fs::permissions(locked, static_cast<fs::perms>(0755));  // the user may not write here ...
  const std::string path = locked + "/dev.set";
  Write(path, std::string(20, '\x11'));
  fs::permissions(path, static_cast<fs::perms>(0666));  // ... but may write the file

  AsUnprivileged user;
  if (!user.Active()) GTEST_SKIP() << "cannot lower the file-system rights";
  ReplaceWay way = ReplaceWay::Renamed;
  const std::string bytes(16, '\x22');
  const FileError error = ReplaceFile(path, bytes, &way);
  EXPECT_FALSE(error.Failed()) << error.Describe();
  EXPECT_EQ(way, ReplaceWay::InPlace);
  EXPECT_EQ(Read(path), bytes);  // the old tail is gone too
  EXPECT_EQ(ScratchDir::Entries(locked), std::vector<std::string>{"dev.set"});

  // Without a file to rewrite nothing can be done, and it says why.
  const FileError missing = ReplaceFile(locked + "/other.set", bytes, &way);
  EXPECT_TRUE(missing.Failed());
  EXPECT_NE(missing.Describe().find("Permission denied"), std::string::npos) << missing.Describe();
}

// A name so long that no longer name fits beside it: the temporary cannot be
// made, for any user on any system.
TEST(ReplaceFile, RewritesInPlaceWhereTheTemporarysNameIsTooLong) {
  ScratchDir dir;
  const std::string name(250, 'd');
  const std::string path = dir.File(name);
  Write(path, std::string(20, '\x11'));
  if (Read(path).size() != 20) GTEST_SKIP() << "this system takes no path this long";
  ReplaceWay way = ReplaceWay::Renamed;
  const std::string bytes(16, '\x22');
  const FileError error = ReplaceFile(path, bytes, &way);
  EXPECT_FALSE(error.Failed()) << error.Describe();
  EXPECT_EQ(way, ReplaceWay::InPlace);
  EXPECT_EQ(Read(path), bytes);
  EXPECT_EQ(ScratchDir::Entries(dir.Path()), std::vector<std::string>{name});
}

// A writer killed mid-write leaves its temporary; the next successful write
// removes it, and nothing else: no other file's, none of a process that
// still runs (this one too), no name the writer does not make.
TEST(ReplaceFile, SuccessfulWriteRemovesTemporariesOfDeadWriters) {
  const std::uint32_t gone = test::EndedProcessId();
  ASSERT_NE(gone, 0u);
  const test::RunningProcess running;
  ASSERT_NE(running.Id(), 0u);
  ScratchDir dir;
  const std::string dead = std::to_string(gone);
  const std::string stale = "dev.set.tmp-" + dead + "-0";
  const std::vector<std::string> others = {
      "dev.set.tmp-" + std::to_string(running.Id()) + "-3",
#ifdef _WIN32
      "dev.set.tmp-" + std::to_string(GetCurrentProcessId()) + "-7",
#else
      "dev.set.tmp-" + std::to_string(::getpid()) + "-7",
#endif
      "dev.set.bak",
      "dev.set.tmp-x",
      "other.tmp-" + dead + "-0",
      // Alike, but not as the writer spells its numbers.
      "dev.set.tmp-00" + dead + "-0",
      "dev.set.tmp-+" + dead + "-0",
      "dev.set.tmp- " + dead + "-0",
      "dev.set.tmp-" + dead + "-01",
      "dev.set.tmp-" + dead + "-+0",
      "dev.set.tmp-" + dead + "-0x",
  };
  Write(dir.File(stale), "\x01\x02");
  for (const std::string& name : others) Write(dir.File(name), "\x01");
  ASSERT_EQ(ScratchDir::Entries(dir.Path()).size(), others.size() + 1);
  const FileError error = ReplaceFile(dir.File("dev.set"), std::string(16, '\x33'));
  ASSERT_FALSE(error.Failed()) << error.Describe();
  auto expected = others;
  expected.push_back("dev.set");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedEntries(dir.Path()), expected);
}

}  // namespace
}  // namespace offaccel
