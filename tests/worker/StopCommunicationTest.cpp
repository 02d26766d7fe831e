#include <gtest/gtest.h>

#include "WakeUpRig.h"
#include "support/RowName.h"
#include "worker/Frames.h"

namespace offaccel::test {
namespace {

struct StopCase {
  const char* name;
  bool echo;
  std::vector<uint8_t> answer;  // what follows the echo
  int32_t linkStatus;           // expected; 42 = left as it was
  std::vector<std::string> answerLines;
};
void PrintTo(const StopCase& row, std::ostream* os) {
  *os << row.name;
}

class StopCommunicationCounts : public testing::TestWithParam<StopCase> {};

TEST_P(StopCommunicationCounts, SetsLinkStatusFromTheByteCount) {
  const StopCase& row = GetParam();
  WakeUpRig<SlowReleaseLine> rig;
  rig.line.SetEcho(row.echo);
  if (!row.answer.empty()) rig.line.QueueRead(row.answer);
  ASSERT_EQ(rig.line.Open("SIM"), 0);
  rig.ctl.LinkStatus = 42;

  rig.worker.StopCommunication();

  EXPECT_EQ(rig.line.Written(), (std::vector<uint8_t>{0x81, 0x10, 0xF1, 0x82, 0x04}));
  EXPECT_EQ(rig.ctl.LinkStatus, row.linkStatus);
  std::vector<std::string> expected = {row.echo ? "TxD(Эхо):81 10 F1 82 04 "
                                                : "TxD(Эхо):" + HexDump(rig.worker.RxBuf, 1, 5)};
  expected.insert(expected.end(), row.answerLines.begin(), row.answerLines.end());
  EXPECT_EQ(rig.Trace(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StopCommunicationCounts,
    testing::Values(StopCase{"EchoAlone", true, {}, lsNoEcu, {}},
                    StopCase{"FewerThanTheEcho", false, {0x81, 0x10}, lsNoAdapter, {}},
                    StopCase{"NothingAtAll", false, {}, lsNoAdapter, {}},
                    StopCase{"EchoAndOneAnswer",
                             true,
                             {0x81, 0xF1, 0x10, 0xC2, 0x44},
                             42,
                             {"     RxD:81 F1 10 C2 44 "}},
                    StopCase{"AnswerCutShort", true, {0x81, 0xF1, 0x10, 0xC2}, 42, {}},
                    StopCase{
                        "AnswerWithWrongChecksum", true, {0x81, 0xF1, 0x10, 0xC2, 0x45}, 42, {}},
                    StopCase{"TwoAnswersTheSecondGood",
                             true,
                             {0x81, 0xF1, 0x10, 0xC2, 0x00, 0x81, 0xF1, 0x11, 0xC2, 0x45},
                             42,
                             {"     RxD:81 F1 11 C2 45 "}}),
    RowName());

TEST(StopCommunication, FrameFollowsTheWakeUpHeaderForm) {
  struct Row {
    uint8_t flags;
    std::vector<uint8_t> frame;
  };
  const Row rows[] = {
      {0, {0x68, 0x6A, 0xF1, 0x82, 0x45}},
      {pfFunctional | pfNoAddress, {0x68, 0x6A, 0xF1, 0x82, 0x45}},
      {pfAddress | pfFunctional, {0xC1, 0x10, 0xF1, 0x82, 0x44}},
      {pfAddress | pfNoAddress, {0x81, 0x10, 0xF1, 0x82, 0x04}},
  };
  for (const Row& row : rows) {
    WakeUpRig<SlowReleaseLine> rig;
    rig.ctl.ProtoFlags = row.flags;
    ASSERT_EQ(rig.line.Open("SIM"), 0);
    rig.worker.StopCommunication();
    EXPECT_EQ(rig.line.Written(), row.frame) << "flags " << int(row.flags);
  }
}

TEST(StopCommunication, FailedTimeoutsSendNothing) {
  WakeUpRig<SlowReleaseLine> rig;
  rig.line.FailCall(LineCall::SetTimeouts, 1, EIO);
  ASSERT_EQ(rig.line.Open("SIM"), 0);
  rig.worker.StopCommunication();
  EXPECT_EQ(rig.ctl.OsError, EIO);
  EXPECT_TRUE(rig.line.Written().empty());
  EXPECT_TRUE(rig.Trace().empty());
}

}  // namespace
}  // namespace offaccel::test
