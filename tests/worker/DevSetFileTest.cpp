/*
 * Pins down how the four int32 values of a TDevSet are stored: sixteen little-endian bytes, read
 * back from the front of the file. Reading must leave the caller's values alone when the file is
 * short, and must fail for a file that could not be rewritten later. Writing must replace the
 * whole file, keep its mode on Linux, and on failure leave the directory as it was. The tests work
 * in scratch directories, and those that depend on access rights skip or drop a case where the
 * rights do not bind the user running them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>

#include "support/AsUnprivileged.h"
#include "support/ScratchDir.h"
#include "worker/DevSetFile.h"

namespace offaccel {
namespace {

using test::AsUnprivileged;
using test::ScratchDir;

// Four little-endian words: FE FF FF FF is 0xFFFFFFFE, so -2, and 00 01 00 80 is 0x80000100, a
// negative value whose four bytes expose a swapped order.
const std::vector<uint8_t> kSixteen = {0x19, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x80};
const TDevSet kSixteenValues = {25, -2, -1, static_cast<int32_t>(0x80000100u)};

#ifdef _WIN32
// Whether the read-only attribute of `path` keeps writers out here. On
// Windows it does for everyone; wine maps it onto the Linux file mode, which
// does not stop root.
bool ReadOnlyBinds(const std::string& path) {
  // Both share flags are given so that another open handle is less likely to be what refuses this
  // one. OPEN_EXISTING leaves the contents alone. Any failure to open counts as binding, a missing
  // file too, so the file must exist before the call.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}
#endif

TEST(DevSetFile, ReadsTheFirstSixteenBytesAndRejectsShortFiles) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  // The four extra bytes must be ignored: a longer file still gives the values of its first
  // sixteen.
  std::vector<uint8_t> twenty = kSixteen;
  twenty.insert(twenty.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  const Case cases[] = {
      {"sixteen bytes", kSixteen, true},
      {"twenty bytes", twenty, true},
      {"fifteen bytes", std::vector<uint8_t>(kSixteen.begin(), kSixteen.end() - 1), false},
      {"empty", {}, false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("dev.set");
    ScratchDir::WriteBytes(path, c.bytes);
    // Sevens occur in none of the files, so a short file that overwrote even one field before
    // failing would show in the comparison with `before`.
    const TDevSet before = {7, 7, 7, 7};
    TDevSet got = before;
    std::string error;
    EXPECT_EQ(ReadDevSet(path, got, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(got, kSixteenValues);
    } else {
      EXPECT_EQ(got, before);
      EXPECT_NE(error.find(path), std::string::npos) << error;
      EXPECT_NE(error.find("short"), std::string::npos) << error;
    }
  }
}

TEST(DevSetFile, FilesThatCannotBeRewrittenAreReadErrors) {
  ScratchDir dir;
  const std::string readOnly = dir.File("dev.set");
  ScratchDir::WriteBytes(readOnly, kSixteen);
  namespace fs = std::filesystem;
  // Everyone may still read the file, so a refusal can only come from ReadDevSet asking for write
  // access as well.
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string directory = dir.File("dir.set");
  fs::create_directory(directory);

#ifdef _WIN32
  // The read-only attribute binds every user, administrators too.
  if (!ReadOnlyBinds(readOnly)) GTEST_SKIP() << "read-only files are writable here (wine as root)";
  const std::string denied = "denied";
#else
  // Root passes over permission bits, so the rights are lowered, and only after both paths have
  // been made. Being declared after `dir`, this object is destroyed before it.
  AsUnprivileged user;
  if (!user.Active()) GTEST_SKIP() << "cannot lower the file-system rights";
  if (const std::string why = user.CannotReach(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  const std::string denied = "Permission denied";
#endif
  for (const auto& [path, cause] :
       {std::pair{readOnly, denied}, std::pair{directory, std::string("directory")}}) {
    TDevSet got;
    std::string error;
    EXPECT_FALSE(ReadDevSet(path, got, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(cause), std::string::npos) << error;
  }
  EXPECT_FALSE(FileExists(dir.File("missing.set")));
  // The file that ReadDevSet has just refused still exists: a caller can tell a missing file from
  // an unusable one.
  EXPECT_TRUE(FileExists(readOnly));
}

TEST(DevSetFile, WritesSixteenLittleEndianBytesThatReadBack) {
  ScratchDir dir;
  const std::string path = dir.File("dev.set");
  // The extremes of int32 and a value with zero low bytes (-65536 is 00 00 FF FF in the file) go
  // through the round trip.
  const TDevSet values[] = {kSixteenValues, {INT32_MIN, INT32_MAX, 0, -65536}, {0, 0, 0, 0}};
  for (const TDevSet& v : values) {
    std::string error;
    ASSERT_TRUE(WriteDevSet(path, v, error)) << error;
    const auto bytes = ScratchDir::ReadBytes(path);
    // EncodeDevSet supplies the expected bytes here, so the loop shows only that the functions
    // agree; the comparison with kSixteen below fixes the actual byte order.
    const auto expected = EncodeDevSet(v);
    EXPECT_EQ(bytes, std::vector<uint8_t>(expected.begin(), expected.end()));
    TDevSet back;
    ASSERT_TRUE(ReadDevSet(path, back, error)) << error;
    EXPECT_EQ(back, v);
  }
  // Still sixteen after three writes to one path: each write replaces the contents and appends
  // nothing.
  EXPECT_EQ(ScratchDir::ReadBytes(path).size(), 16u);
  std::string error;
  ASSERT_TRUE(WriteDevSet(path, kSixteenValues, error));
  EXPECT_EQ(ScratchDir::ReadBytes(path), kSixteen);
  // No temporary may remain beside the file after four successful writes.
  EXPECT_EQ(ScratchDir::Entries(dir.Path()), std::vector<std::string>{"dev.set"});
}

#ifndef _WIN32
TEST(DevSetFile, RewriteKeepsThePermissionsOfTheOldFile) {
  ScratchDir dir;
  const std::string path = dir.File("dev.set");
  ScratchDir::WriteBytes(path, kSixteen);
  ::chmod(path.c_str(), 0640);
  std::string error;
  ASSERT_TRUE(WriteDevSet(path, {1, 2, 3, 4}, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits. A replacement file created
  // with default rights would rarely come out as 0640, so the old mode has to be carried over.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A failed write leaves the old file as it was and no temporary behind.
TEST(DevSetFile, FailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  // A read-only directory: the temporary cannot be created.
  const std::string readOnlyDir = dir.File("ro");
  ::mkdir(readOnlyDir.c_str(), 0755);
  ScratchDir::WriteBytes(readOnlyDir + "/dev.set", kSixteen);
  ::chmod(readOnlyDir.c_str(), 0555);
  // A target that is a directory: the temporary is written, the rename fails.
  const std::string blockedDir = dir.File("blocked");
  ::mkdir(blockedDir.c_str(), 0777);
  ::mkdir((blockedDir + "/dev.set").c_str(), 0755);
  // The file inside lets the end of the test see that the directory in the way was neither emptied
  // nor replaced.
  ScratchDir::WriteBytes(blockedDir + "/dev.set/keep", {1});

  AsUnprivileged user;
  if (!user.Active()) GTEST_SKIP() << "cannot lower the file-system rights";
  if (const std::string why = user.CannotReach(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  for (const std::string& d : {readOnlyDir, blockedDir}) {
    SCOPED_TRACE(d);
    std::string error;
    EXPECT_FALSE(WriteDevSet(d + "/dev.set", {1, 2, 3, 4}, error));
    EXPECT_NE(error.find(d), std::string::npos) << error;
    // A single entry in both directories: in the blocked one this shows that the temporary was
    // removed after the failed rename.
    EXPECT_EQ(ScratchDir::Entries(d), std::vector<std::string>{"dev.set"});
  }
  EXPECT_EQ(ScratchDir::ReadBytes(readOnlyDir + "/dev.set"), kSixteen);
  EXPECT_EQ(ScratchDir::Entries(blockedDir + "/dev.set"), std::vector<std::string>{"keep"});
}
#else
// A failed write leaves the old file as it was and no temporary behind: a
// read-only "dev.set", and a directory under that name.
TEST(DevSetFile, FailedWriteKeepsTheOldFile) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const std::string readOnlyDir = dir.File("ro");
  fs::create_directory(readOnlyDir);
  ScratchDir::WriteBytes(readOnlyDir + "/dev.set", kSixteen);
  // Without any write permission the file gets the Windows read-only attribute, which here takes
  // the place of the read-only directory of the Linux test.
  fs::permissions(readOnlyDir + "/dev.set", fs::perms::owner_read);
  const std::string blockedDir = dir.File("blocked");
  fs::create_directories(blockedDir + "/dev.set");
  ScratchDir::WriteBytes(blockedDir + "/dev.set/keep", {1});

  std::vector<std::string> dirs = {blockedDir};
  // Where read-only does not bind (wine as root) only the directory case shows.
  if (ReadOnlyBinds(readOnlyDir + "/dev.set")) dirs.push_back(readOnlyDir);
  for (const std::string& d : dirs) {
    SCOPED_TRACE(d);
    std::string error;
    EXPECT_FALSE(WriteDevSet(d + "/dev.set", {1, 2, 3, 4}, error));
    EXPECT_NE(error.find(d), std::string::npos) << error;
    EXPECT_EQ(ScratchDir::Entries(d), std::vector<std::string>{"dev.set"});
  }
  if (dirs.size() > 1) {
    EXPECT_EQ(ScratchDir::ReadBytes(readOnlyDir + "/dev.set"), kSixteen);
  }
  EXPECT_EQ(ScratchDir::Entries(blockedDir + "/dev.set"), std::vector<std::string>{"keep"});
  // Windows by default refuses to delete a read-only file, so the attribute is cleared before the
  // scratch directory goes.
  fs::permissions(readOnlyDir + "/dev.set", fs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace offaccel
