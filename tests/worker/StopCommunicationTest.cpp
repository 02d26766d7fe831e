/*
 * Checks what StopCommunication writes, how it sets the link status from the number of bytes read
 * back, and which trace lines it leaves. Each case builds a fresh WorkerRig, scripts the recording
 * line, opens it and then makes the call. The script has to be ready first, because the write and
 * the read both happen inside that one call.
 */
#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

struct StopCase {
  const char* name;
  bool echo;
  std::vector<uint8_t> answer;  // what follows the echo
  // Fewer than five bytes in total give lsNoAdapter, exactly five give lsNoEcu, and more leave the
  // status alone, even when no valid answer is among them.
  int32_t linkStatus;           // expected; 42 = left as it was
  // The echo line shows the first five bytes of the receive buffer, whatever
  // came: the frame's echo, or fewer bytes ahead of a buffer still empty.
  std::string echoLine;
  std::vector<std::string> answerLines;
};

class StopCommunicationCounts : public testing::TestWithParam<StopCase> {};

TEST_P(StopCommunicationCounts, SetsLinkStatusFromTheByteCount) {
  const StopCase& row = GetParam();
  WorkerRig rig;
  rig.recording.SetEcho(row.echo);
  if (!row.answer.empty()) rig.recording.QueueRead(row.answer);
  ASSERT_EQ(rig.recording.Open("SIM"), 0);
  rig.ctl.LinkStatus = 42;

  rig.worker.StopCommunication();

  EXPECT_EQ(rig.recording.Written(), (std::vector<uint8_t>{0x81, 0x10, 0xF1, 0x82, 0x04}));
  EXPECT_EQ(rig.ctl.LinkStatus, row.linkStatus);
  std::vector<std::string> expected = {row.echoLine};
  expected.insert(expected.end(), row.answerLines.begin(), row.answerLines.end());
  EXPECT_EQ(rig.Trace(), expected);
}

const std::string kEchoLine = "TxD(Эхо):81 10 F1 82 04 ";

// An answer is traced only if its checksum fits: 81+F1+10+C2 is 0x244, so 44 passes and 45 does
// not. In the last row the first block fails with 00, yet the second is still found behind it.
INSTANTIATE_TEST_SUITE_P(
    Answers, StopCommunicationCounts,
    testing::Values(
        StopCase{"EchoAlone", true, {}, lsNoEcu, kEchoLine, {}},
        StopCase{
            "FewerThanTheEcho", false, {0x81, 0x10}, lsNoAdapter, "TxD(Эхо):81 10 00 00 00 ", {}},
        StopCase{"NothingAtAll", false, {}, lsNoAdapter, "TxD(Эхо):00 00 00 00 00 ", {}},
        StopCase{"EchoAndOneAnswer",
                 true,
                 {0x81, 0xF1, 0x10, 0xC2, 0x44},
                 42,
                 kEchoLine,
                 {"     RxD:81 F1 10 C2 44 "}},
        StopCase{"AnswerCutShort", true, {0x81, 0xF1, 0x10, 0xC2}, 42, kEchoLine, {}},
        StopCase{
            "AnswerWithWrongChecksum", true, {0x81, 0xF1, 0x10, 0xC2, 0x45}, 42, kEchoLine, {}},
        StopCase{"TwoAnswersTheSecondGood",
                 true,
                 {0x81, 0xF1, 0x10, 0xC2, 0x00, 0x81, 0xF1, 0x11, 0xC2, 0x45},
                 42,
                 kEchoLine,
                 {"     RxD:81 F1 11 C2 45 "}}),
    RowName());

TEST(StopCommunication, FrameFollowsTheWakeUpHeaderForm) {
  struct Row {
    uint8_t flags;
    std::vector<uint8_t> frame;
  };
  // Without pfAddress the header is 68 6A F1, even with pfFunctional and pfNoAddress set. The last
  // byte is the low byte of the sum: C1+10+F1+82 is 0x244, giving 44.
  const Row rows[] = {
      {0, {0x68, 0x6A, 0xF1, 0x82, 0x45}},
      {pfFunctional | pfNoAddress, {0x68, 0x6A, 0xF1, 0x82, 0x45}},
      {pfAddress | pfFunctional, {0xC1, 0x10, 0xF1, 0x82, 0x44}},
      {pfAddress | pfNoAddress, {0x81, 0x10, 0xF1, 0x82, 0x04}},
  };
  for (const Row& row : rows) {
    WorkerRig rig;
    rig.ctl.ProtoFlags = row.flags;
    ASSERT_EQ(rig.recording.Open("SIM"), 0);
    rig.worker.StopCommunication();
    EXPECT_EQ(rig.recording.Written(), row.frame) << "flags " << int(row.flags);
  }
}

TEST(StopCommunication, FailedTimeoutsSendNothing) {
  WorkerRig rig;
  // Open still succeeds, so the error surfaces in StopCommunication, which stores it and gives up
  // before writing or tracing.
  rig.recording.FailCall(LineCall::SetTimeouts, 1, EIO);
  ASSERT_EQ(rig.recording.Open("SIM"), 0);
  rig.worker.StopCommunication();
  EXPECT_EQ(rig.ctl.OsError, EIO);
  EXPECT_TRUE(rig.recording.Written().empty());
  EXPECT_TRUE(rig.Trace().empty());
}

}  // namespace
}  // namespace offaccel::test
