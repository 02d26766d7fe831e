#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "shell/core/DevIniFile.h"
#include "support/AsUnprivileged.h"
#include "support/DevIni.h"
#include "support/DeviceDir.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using test::DevIni;
using test::ScratchDir;

class DevIniFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    const std::string path = dir.File("dev.ini");
    ScratchDir::WriteBytes(path, std::vector<uint8_t>(content.begin(), content.end()));
    return path;
  }
  bool Read(const std::string& content) { return ReadDevIni(Write(content), ctl, error); }

  ScratchDir dir;
  TControlBlock ctl;
  std::string error;
};

TEST_F(DevIniFileTest, ReadsTheTenLinesWithEitherLineEnd) {
  for (const char* eol : {"\r\n", "\n"}) {
    TControlBlock fresh;
    const std::string text = DevIni{.rto = "200",
                                    .retryPause = "300",
                                    .tiniH = "26",
                                    .respAddr = "0010",
                                    .ecuAddr = "0133",
                                    .lineEnd = eol}
                                 .Text() +
                             "extra line ignored" + eol;
    ASSERT_TRUE(ReadDevIni(Write(text), fresh, error)) << error;
    EXPECT_EQ(fresh.Baud, 10400);
    EXPECT_EQ(fresh.Rto, 300);        // 100 added
    EXPECT_EQ(fresh.RetryPause, 44);  // low 8 bits of 300
    EXPECT_EQ(fresh.P4, 10);
    EXPECT_EQ(fresh.TiniL, 25);  // line 5 is the low time
    EXPECT_EQ(fresh.TiniH, 26);
    EXPECT_EQ(fresh.ProtoFlags, 0x09);
    EXPECT_EQ(fresh.RespAddr, 0x10);
    EXPECT_EQ(fresh.TesterAddr, 0xF1);
    EXPECT_EQ(fresh.EcuAddr, 0x0133);
  }
}

constexpr const char* kShippedExample = OFFACCEL_SOURCE_DIR "/tests/core/data/dev.ini";

TEST_F(DevIniFileTest, ReadsTheShippedExample) {
  // As a host keeps it: CR LF line ends.
  ASSERT_TRUE(ReadDevIni(kShippedExample, ctl, error)) << error;
  EXPECT_EQ(ctl.Baud, 10400);
  EXPECT_EQ(ctl.Rto, 200);
  EXPECT_EQ(ctl.RetryPause, 10);
  EXPECT_EQ(ctl.ProtoFlags, 0x09);
  EXPECT_EQ(ctl.TesterAddr, 0xF1);
  EXPECT_EQ(ctl.EcuAddr, 0x10);
}

// The tests' "dev.ini" builder starts from the example, so that a test
// names only the lines it changes.
TEST_F(DevIniFileTest, TheTestsBuilderDefaultsToTheShippedExample) {
  EXPECT_EQ(DevIni{}.Text(), test::ReadBytes(kShippedExample));
}

TEST_F(DevIniFileTest, MissingHexLinesReadAsEmptyText) {
  ctl.ProtoFlags = 0x55;  // overwritten: an empty hexadecimal line is 0
  ASSERT_TRUE(Read("10400\r\n0\r\n0\r\n0\r\n25\r\n25")) << error;  // no line end at all
  EXPECT_EQ(ctl.TiniH, 25);
  EXPECT_EQ(ctl.ProtoFlags, 0);
  EXPECT_EQ(ctl.RespAddr, 0);
  EXPECT_EQ(ctl.TesterAddr, 0);
  EXPECT_EQ(ctl.EcuAddr, 0);
}

TEST_F(DevIniFileTest, FailureKeepsTheLinesBeforeItAndLeavesTheRestAlone) {
  // Five lines: line 6 reads as empty text and does not convert.
  EXPECT_FALSE(Read(DevIni{.lines = 5}.Text()));
  EXPECT_EQ(error, "'' is not a valid integer value.");
  EXPECT_EQ(ctl.TiniL, 25);
  EXPECT_EQ(ctl.TiniH, 0);

  TControlBlock other;
  EXPECT_FALSE(
      ReadDevIni(Write(DevIni{.retryPause = "10 ", .lineEnd = "\n"}.Text()), other, error));
  EXPECT_EQ(error, "'10 ' is not a valid integer value.");
  EXPECT_EQ(other.Rto, 200);
  EXPECT_EQ(other.RetryPause, 0);
  EXPECT_EQ(other.P4, 0);
  EXPECT_EQ(other.ProtoFlags, 0);
  EXPECT_EQ(other.EcuAddr, 0);
}

TEST_F(DevIniFileTest, LongLinesAreCutTo255Characters) {
  // 255 digits do not fit 32 bits; the error quotes exactly the kept part.
  const std::string digits(300, '1');
  EXPECT_FALSE(Read(digits + "\r\n"));
  EXPECT_EQ(error, "'" + std::string(255, '1') + "' is not a valid integer value.");

  // A long hexadecimal line still gives its first four digits, and the rest
  // of it is skipped, not taken for the next line.
  TControlBlock other;
  ASSERT_TRUE(
      ReadDevIni(Write("1\n1\n1\n1\n1\n1\n" + std::string(400, 'A') + "\r\n10\n"), other, error))
      << error;
  EXPECT_EQ(other.ProtoFlags, 0xAA);
  EXPECT_EQ(other.RespAddr, 0x10);
}

// Only the first 16 KiB are read: enough for ten long lines, and a file that
// never ends is not read to its end.
TEST_F(DevIniFileTest, ReadsWithABound) {
  const std::string ten = DevIni{.retryPause = "0", .lineEnd = "\n"}.Text();
  TControlBlock other;
  ASSERT_TRUE(ReadDevIni(Write(ten + std::string(1 << 20, 'x')), other, error)) << error;
  EXPECT_EQ(other.EcuAddr, 0x10);

  // A first line longer than the bound: refused, naming the file.
  const std::string path = Write(std::string(kDevIniReadLimit + 1, '1') + "\n" + ten);
  EXPECT_FALSE(ReadDevIni(path, ctl, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("do not end within the first 16384 bytes"), std::string::npos) << error;
  EXPECT_EQ(ctl.Baud, 0);
}

TEST_F(DevIniFileTest, UnreadableFileIsAnErrorNamingIt) {
  const std::string path = Write("10400\r\n");
  ::chmod(path.c_str(), 0);
  test::AsUnprivileged unprivileged;
  if (!unprivileged.Active()) GTEST_SKIP() << "rights cannot be lowered";
  if (const std::string why = unprivileged.CannotReach(dir.Path()); !why.empty())
    GTEST_SKIP() << why;
  EXPECT_FALSE(ReadDevIni(path, ctl, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(ctl.Baud, 0);
}

}  // namespace
}  // namespace offaccel
