/*
 * Checks the trace from single pieces up to a whole run. Pure functions come first: the stamp, the
 * file name and the conversion to code page 1251. SaveTraceFile then combines the conversion with
 * line ends on a real scratch file. The last tests run the worker on a rig clock, where callbacks
 * set for a given time add lines and close the run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/WorkerRig.h"
#include "worker/Cp1251.h"
#include "worker/TraceFile.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using test::RigOptions;
using test::ScratchDir;
using test::WorkerRig;

TEST(TraceLine, TenDigitStampColonBlank) {
  // The largest 32-bit value has exactly ten digits, so no stamp outgrows its field.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0000000000: x"}, {1234, "0000001234: x"}, {4294967295u, "4294967295: x"}};
  for (const auto& [delta, line] : cases) EXPECT_EQ(TraceLine(delta, "x"), line);
}

TEST(TraceFileName, DayMonthYearUnderscoreHourMinuteSecond) {
  // tm_mon counts from 0 and tm_year from 1900: 2 and 124 give "03" and "24".
  std::tm t{};
  t.tm_mday = 5, t.tm_mon = 2, t.tm_year = 124, t.tm_hour = 9, t.tm_min = 7, t.tm_sec = 3;
  EXPECT_EQ(TraceFileName(t), "050324_090703.log");
  t.tm_mday = 31, t.tm_mon = 11, t.tm_year = 99, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
  EXPECT_EQ(TraceFileName(t), "311299_235959.log");
  // Year 2000 must give "00", not "100".
  t.tm_year = 100, t.tm_hour = 0;
  EXPECT_EQ(TraceFileName(t), "311200_005959.log");
}

TEST(Cp1251, CyrillicAndSignsConvertOthersBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1251("Запись адаптаций таймингов"),
            "\xC7\xE0\xEF\xE8\xF1\xFC \xE0\xE4\xE0\xEF\xF2\xE0\xF6\xE8\xE9 "
            "\xF2\xE0\xE9\xEC\xE8\xED\xE3\xEE\xE2");
  EXPECT_EQ(Utf8ToCp1251("АЯая Ёё №€—"), "\xC0\xDF\xE0\xFF \xA8\xB8 \xB9\x88\x97");
  EXPECT_EQ(Utf8ToCp1251("TxD(Эхо):81 "), "TxD(\xDD\xF5\xEE):81 ");
  // Not in the code page: CJK, an emoji, a German sharp s.
  EXPECT_EQ(Utf8ToCp1251("a中😀ß"), "a???");
  // Broken UTF-8: a lone continuation byte, a cut sequence, an overlong form.
  EXPECT_EQ(Utf8ToCp1251("\x80x\xD0"), "?x?");
  // C0 AF would decode to a slash if overlong forms were accepted; instead each byte gets its own
  // mark, while a valid character of several bytes gets one.
  EXPECT_EQ(Utf8ToCp1251("\xC0\xAF"), "??");
}

TEST(TraceFile, SavedAsWindows1251WithCrLfAfterEveryLine) {
  ScratchDir dir;
  const std::string path = dir.File("t.log");
  // 100 bytes outlast the 33 written below, so a file not truncated would show its old tail.
  ScratchDir::WriteBytes(path, std::vector<uint8_t>(100, 'z'));  // overwritten, not appended
  std::string error;
  ASSERT_TRUE(SaveTraceFile(path, {"0000000000: Эхо", "0000000020: ok"}, error)) << error;
  const std::string expected = "0000000000: \xDD\xF5\xEE\r\n0000000020: ok\r\n";
  EXPECT_EQ(ScratchDir::ReadBytes(path), std::vector<uint8_t>(expected.begin(), expected.end()));

  EXPECT_FALSE(SaveTraceFile(dir.File("no/such/dir/t.log"), {"x"}, error));
  EXPECT_NE(error.find("no/such/dir/t.log"), std::string::npos) << error;
}

// The counter wraps during the run; the stamps keep counting up.
TEST(AddLog, StampsKeepRisingAcrossTheCounterWrap) {
  // The counter starts at 4294967265 and reaches 0 after 31 ms. At 50 ms it reads 19, and the
  // unsigned difference 19 - 4294967265 is 50 again.
  WorkerRig rig(RigOptions::Spine(0xFFFFFFFFu - 30));
  rig.clock.At(50ms, [&] { rig.worker.AddLog("mid"); });
  rig.CloseAt(100ms);
  rig.worker.Execute();
  const auto& lines = rig.worker.LogLines;
  ASSERT_GE(lines.size(), 5u);
  // Ten digits, colon and blank make the 12 characters compared.
  EXPECT_EQ(lines[0].substr(0, 12), "0000000000: ");
  EXPECT_EQ(lines[2], "0000000050: mid");
  EXPECT_EQ(lines[3], "0000000100: Запись адаптаций таймингов");
}

TEST(AddLog, TracingOffAddsNothingAndWritesNoFile) {
  WorkerRig rig(RigOptions::Spine());
  rig.ctl.TraceOn = 0;
  // Adds a line in mid-run, so the switch is tested on a direct call too.
  rig.clock.At(40ms, [&] { rig.worker.AddLog("mid"); });
  rig.CloseAt(60ms);
  rig.worker.Execute();
  EXPECT_TRUE(rig.worker.LogLines.empty());
  EXPECT_TRUE(ScratchDir::Entries(rig.LogDir()).empty());
  // Without a trace the adaptations are still saved and the handshake still completes.
  EXPECT_EQ(ScratchDir::ReadBytes(rig.DevSetPath()).size(), 16u);
  EXPECT_EQ(rig.ctl.Command.load(), cmdDone);
}

}  // namespace
}  // namespace offaccel
