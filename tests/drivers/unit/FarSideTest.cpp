// The far side of an emulated port on a made-up clock: the adapter's echo at
// the line's pace, the byte a break returns, and the simulator's ECU judging
// the pulses by the times the trace stamped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FarSide.h"
#include "support/RowName.h"

namespace offaccel::drivers {
namespace {

using test::PrintTo;
using namespace std::chrono_literals;

constexpr HostTime kStart = 1000s;
// StartCommunication from tester 0xF1 to ECU 0x10, address form.
const std::vector<uint8_t> kStartCommunication = {0x81, 0x10, 0xF1, 0x81, 0x03};
// Its positive answer: C1 EA 8F from 0x10.
const std::vector<uint8_t> kStartAnswer = {0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE};

struct Rig {
  explicit Rig(FarSideMode mode)
      : farSide(
            mode,
            [this](const std::vector<uint8_t>& bytes) {
              sent.insert(sent.end(), bytes.begin(), bytes.end());
            },
            [this](const std::string& line) { notes += line + "\n"; }) {}
  void Break(HostTime on, HostTime off) {
    farSide.Change({LineChange::BreakOn, on});
    farSide.Change({LineChange::BreakOff, off});
  }
  // The peer's loop: echo and far side turn by turn, a millisecond apart.
  void RunTo(HostTime at) {
    while (now < at) {
      now = std::min(now + 1ms, at);
      farSide.EchoUntil(now);
      farSide.RunUntil(now);
    }
  }
  HostTime now = kStart;
  std::vector<uint8_t> sent;
  std::string notes;
  FarSide farSide;
};

bool EndsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - tail.size());
}

struct PulseCase {
  const char* name;
  HostTime low;
  HostTime high;
  bool answered;
};
class FarSidePulse : public testing::TestWithParam<PulseCase> {};

// The healthy ECU of "SIM" takes TiniL 25 ± 2 ms and TWUP 50 ± 5 ms as
// measured from the trace's stamps and the bytes' arrival.
TEST_P(FarSidePulse, EcuJudgesThePulseByItsStampedTimes) {
  Rig rig(FarSideMode::Ecu);
  const HostTime rise = kStart + GetParam().low;
  rig.Break(kStart, rise);
  rig.farSide.TesterBytes(kStartCommunication, rise + GetParam().high);
  rig.RunTo(kStart + 400ms);
  // The break's 0x00, the echo, then the answer where the ECU woke.
  std::vector<uint8_t> expected = {0x00};
  expected.insert(expected.end(), kStartCommunication.begin(), kStartCommunication.end());
  if (GetParam().answered)
    expected.insert(expected.end(), kStartAnswer.begin(), kStartAnswer.end());
  EXPECT_EQ(rig.sent, expected) << rig.notes;
  EXPECT_EQ(rig.notes.find("ecu awake (fast pulse accepted)") != std::string::npos,
            GetParam().answered)
      << rig.notes;
}

INSTANTIATE_TEST_SUITE_P(Pulses, FarSidePulse,
                         testing::Values(PulseCase{"AsAsked", 25ms, 25ms, true},
                                         PulseCase{"StretchedByTheEmulator", 26900us, 24ms, true},
                                         PulseCase{"LowTooLong", 29ms, 25ms, false},
                                         PulseCase{"WakeUpTooLong", 25ms, 33ms, false}),
                         test::RowName());

TEST(FarSide, DecodesAFiveBaudAddressAndSendsTheSync) {
  Rig rig(FarSideMode::Ecu);
  // 0x10 at 5 bit/s: start bit and bits 0-3 low, bit 4 high, bits 5-7 low, stop high.
  rig.Break(kStart, kStart + 1000ms);
  rig.Break(kStart + 1200ms, kStart + 1800ms);
  rig.RunTo(kStart + 2400ms);
  EXPECT_NE(rig.notes.find("5-baud address accepted"), std::string::npos) << rig.notes;
  const std::vector<uint8_t> syncAndKeys = {0x55, 0x08, 0x08};
  EXPECT_TRUE(EndsWith(rig.sent, syncAndKeys)) << rig.notes;
}

TEST(FarSide, EchoesAtTheTracedRate) {
  Rig rig(FarSideMode::Echo);
  rig.farSide.Change({LineChange::Rate, kStart, 10400});
  rig.RunTo(kStart);
  rig.farSide.TesterBytes({0x11, 0x22, 0x33}, kStart + 1ms);
  // Three characters at 10400 bit/s take 2.88 ms.
  rig.RunTo(kStart + 1ms + 2800us);
  EXPECT_EQ(rig.sent, (std::vector<uint8_t>{0x11, 0x22}));
  rig.RunTo(kStart + 1ms + 2900us);
  EXPECT_EQ(rig.sent, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
}

// A byte at another rate reaches the ECU as levels: a 0x00 byte at 360 bit/s
// is a 25 ms low, the byte pulse of a chip that cannot time a break.
TEST(FarSide, ByteAtAnotherRateIsAPulse) {
  Rig rig(FarSideMode::Ecu);
  rig.farSide.Change({LineChange::Rate, kStart, 360});
  rig.farSide.TesterBytes({0x00}, kStart + 1ms);
  rig.farSide.Change({LineChange::Rate, kStart + 30ms, 10400});
  rig.farSide.TesterBytes(kStartCommunication, kStart + 1ms + 50ms);
  rig.RunTo(kStart + 400ms);
  EXPECT_NE(rig.notes.find("low 25.00 ms"), std::string::npos) << rig.notes;
  EXPECT_TRUE(EndsWith(rig.sent, kStartAnswer)) << testing::PrintToString(rig.sent) << rig.notes;
}

TEST(FarSide, SilentSendsNothing) {
  Rig rig(FarSideMode::Silent);
  rig.Break(kStart, kStart + 25ms);
  rig.farSide.TesterBytes(kStartCommunication, kStart + 50ms);
  rig.RunTo(kStart + 400ms);
  EXPECT_TRUE(rig.sent.empty());
}

// An ELM327-type adapter answers its commands at its own rate only.
TEST(FarSide, CommandAdapterAnswersAtItsOwnRate) {
  const std::vector<uint8_t> ati = {'A', 'T', 'I', '\r'};
  Rig atLineRate(FarSideMode::Command);
  atLineRate.farSide.Change({LineChange::Rate, kStart, 10400});
  atLineRate.farSide.TesterBytes(ati, kStart + 1ms);
  atLineRate.RunTo(kStart + 100ms);
  EXPECT_TRUE(atLineRate.sent.empty());

  Rig atOwnRate(FarSideMode::Command);
  atOwnRate.farSide.Change({LineChange::Rate, kStart, 38400});
  atOwnRate.farSide.TesterBytes(ati, kStart + 1ms);
  atOwnRate.RunTo(kStart + 100ms);
  const std::string answer(atOwnRate.sent.begin(), atOwnRate.sent.end());
  EXPECT_NE(answer.find("ELM327"), std::string::npos) << answer;
}

}  // namespace
}  // namespace offaccel::drivers
