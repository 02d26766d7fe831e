// "dev.set" replaced on Windows where other programs hold files for a moment,
// and with its attributes kept; run under wine.
#include <gtest/gtest.h>
#include <windows.h>
// <windows.h> renames ReplaceFile to its wide form; ours is meant here.
#undef ReplaceFile

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/FileAccess.h"
#include "platform/win32/WideText.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using test::ScratchDir;

const std::string kOld(16, '\x01');
const std::string kNew(16, '\x02');

void Put(const std::string& path, const std::string& bytes) {
  ASSERT_FALSE(WriteRegularFile(path, bytes).Failed()) << path;
}

std::string Get(const std::string& path) {
  std::string bytes;
  bool more = false;
  EXPECT_FALSE(ReadRegularFile(path, 64, ReadWay::FollowingLinks, bytes, more).Failed()) << path;
  return bytes;
}

// Files in a folder of any length, as the system lists them.
int FilesIn(const std::string& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(WidePath(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  int files = 0;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ++files;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

// "dev.set" with the old bytes in a fresh folder.
class Win32FileReplace : public testing::Test {
 protected:
  void SetUp() override { Put(path, kOld); }

  // Another program's handle on the file that shares nothing, deletion included.
  HANDLE HoldWithoutSharing() const {
    return CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::size_t Entries() const { return ScratchDir::Entries(dir.Path()).size(); }

  ScratchDir dir;
  const std::string path = dir.File("dev.set");
};

TEST_F(Win32FileReplace, AFileHeldForAMomentIsReplacedAfterTheRetries) {
  HANDLE held = HoldWithoutSharing();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Held only as long as a scan or a backup takes.
  std::thread release([held] {
    std::this_thread::sleep_for(250ms);
    CloseHandle(held);
  });
  ReplaceWay way{};
  const FileError error = ReplaceFile(path, kNew, &way);
  release.join();
  EXPECT_FALSE(error.Failed()) << error.Describe();
  EXPECT_EQ(way, ReplaceWay::Renamed);
  EXPECT_EQ(Get(path), kNew);
  EXPECT_EQ(Entries(), 1u);  // no temporary left behind
}

TEST_F(Win32FileReplace, AFileHeldForGoodKeepsItsBytesAndTheFailureIsTold) {
  HANDLE held = HoldWithoutSharing();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  const FileError error = ReplaceFile(path, kNew);
  const auto took = std::chrono::steady_clock::now() - started;
  CloseHandle(held);
  EXPECT_TRUE(error.Failed());
  EXPECT_EQ(Get(path), kOld);
  EXPECT_EQ(Entries(), 1u);
  // The retries end: well within the few seconds a shutdown leaves.
  EXPECT_LT(took, 3s);
}

TEST_F(Win32FileReplace, AHiddenSystemFileKeepsItsAttributes) {
  const std::wstring wide = Utf8ToWide(path);
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ReplaceWay way{};
  const FileError error = ReplaceFile(path, kNew, &way);
  ASSERT_FALSE(error.Failed()) << error.Describe();
  EXPECT_EQ(way, ReplaceWay::Renamed);
  EXPECT_EQ(Get(path), kNew);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_SYSTEM, 0u);
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);  // so the scratch folder goes
}

TEST(Win32FileMove, ANewFileIsMadeByMoving) {
  ScratchDir dir;
  const std::string path = dir.File("dev.set");
  ReplaceWay way{};
  ASSERT_FALSE(ReplaceFile(path, kNew, &way).Failed());
  EXPECT_EQ(way, ReplaceWay::Renamed);
  EXPECT_EQ(Get(path), kNew);
}

TEST(Win32WidePath, PathsAtTheLimitTakeTheLongForm) {
  const std::string longName(250, 'x');
  const struct {
    std::string path;
    std::wstring wide;
  } cases[] = {
      {"C:\\host\\dev.set", L"C:\\host\\dev.set"},  // short: as it is
      {"C:\\" + longName, L"\\\\?\\C:\\" + Utf8ToWide(longName)},
      // Doubled separators and '/' become one '\\': the long form is taken literally.
      {"C:\\a\\\\" + longName + "/dev.set",
       L"\\\\?\\C:\\a\\" + Utf8ToWide(longName) + L"\\dev.set"},
      {"\\\\srv\\share\\" + longName, L"\\\\?\\UNC\\srv\\share\\" + Utf8ToWide(longName)},
      {"\\\\?\\C:\\" + longName, L"\\\\?\\C:\\" + Utf8ToWide(longName)},  // already long
  };
  for (const auto& c : cases) EXPECT_EQ(WidePath(c.path), c.wide) << c.path;
}

TEST(Win32FileMove, AFolderWhoseTemporaryPassesMaxPathWorks) {
  ScratchDir dir;
  // A device folder of about 250 characters: legal, but "dev.set" and a
  // temporary's name behind it pass MAX_PATH.
  std::string folder = dir.Path();
  while (folder.size() < 240) {
    folder += std::string(std::min<std::size_t>(60, 249 - folder.size()), 'd') + "\\";
    ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS)
        << folder;
  }
  const std::string path = folder + "dev.set";
  ASSERT_GE(path.size() + 12, static_cast<std::size_t>(MAX_PATH));
  Put(path, kOld);
  ReplaceWay way{};
  const FileError error = ReplaceFile(path, kNew, &way);
  EXPECT_FALSE(error.Failed()) << error.Describe();
  EXPECT_EQ(way, ReplaceWay::Renamed);
  EXPECT_EQ(Get(path), kNew);
  EXPECT_EQ(FilesIn(folder), 1);  // no temporary left behind
}

}  // namespace
}  // namespace offaccel
