// The module's file layer: what it reads is a regular file read with bounds,
// what it writes is never written through a planted name, and "dev.set"
// reaches the disk even where no temporary file can be made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/FileAccess.h"
#include "support/AsUnprivileged.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using test::AsUnprivileged;
using test::ScratchDir;

std::string Read(const std::string& path) {
  const auto bytes = ScratchDir::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}
void Write(const std::string& path, const std::string& text) {
  ScratchDir::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndRefusesAnythingButARegularFile) {
  ScratchDir dir;
  Write(dir.File("short"), "abc");
  Write(dir.File("long"), std::string(100, 'x'));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.File("zero").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool ok;
    std::string bytes;
    bool more;
    const char* reason;
  };
  const Case cases[] = {
      {"short", true, "abc", false, ""},
      {"long", true, std::string(16, 'x'), true, ""},
      {"fifo", false, "", false, "it is a FIFO"},    // would block an ordinary open
      {"zero", false, "", false, "it is a device"},  // would never end
      {"dir", false, "", false, "Is a directory"},
      {"missing", false, "", false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "stale";
    bool more = true;
    const FileError error = ReadRegularFile(dir.File(c.name), 16, false, bytes, more);
    EXPECT_EQ(!error.Failed(), c.ok) << error.Describe();
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(more, c.more);
    EXPECT_NE(error.Describe().find(c.reason), std::string::npos) << error.Describe();
    if (!c.ok) {
      EXPECT_NE(error.Describe().find(dir.File(c.name)), std::string::npos);
    }
  }
}

TEST(WriteRegularFile, OverwritesAPlainFileButNoPlantedName) {
  ScratchDir dir;
  const std::string victim = dir.File("victim");
  Write(victim, "precious");
  ASSERT_EQ(::symlink(victim.c_str(), dir.File("link.log").c_str()), 0);
  ASSERT_EQ(::link(victim.c_str(), dir.File("hard.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo.log").c_str(), 0666), 0);
  for (const auto& [name, reason] :
       {std::pair{"link.log", "symbolic link"}, std::pair{"hard.log", "hard links"},
        std::pair{"fifo.log", "FIFO"}}) {
    SCOPED_TRACE(name);
    const FileError error = WriteRegularFile(dir.File(name), "trace");
    EXPECT_TRUE(error.Failed());
    EXPECT_NE(error.Describe().find(reason), std::string::npos) << error.Describe();
  }
  EXPECT_EQ(Read(victim), "precious");

  Write(dir.File("old.log"), std::string(100, 'z'));
  EXPECT_FALSE(WriteRegularFile(dir.File("old.log"), "new").Failed());
  EXPECT_EQ(Read(dir.File("old.log")), "new");
  EXPECT_FALSE(WriteRegularFile(dir.File("fresh.log"), "made").Failed());
  EXPECT_EQ(Read(dir.File("fresh.log")), "made");
}

TEST(ReplaceFile, RewritesInPlaceWhereNoTemporaryCanBeMade) {
  ScratchDir dir;
  const std::string locked = dir.File("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);  // the user may not write here ...
  const std::string path = locked + "/dev.set";
  Write(path, std::string(20, '\x11'));
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // ... but may write the file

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

}  // namespace
}  // namespace offaccel
