// The one judgement of the module's pulses that the learning run and the
// adapter check share: what is evidence that the break is not the module's,
// what may become a correction, and whether a byte pulse was whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "support/RowName.h"
#include "worker/PulseJudge.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

BreakPulse Pulse(uint32_t measured, uint32_t clearCall = 0, int error = 0, bool pulseByte = true,
                 bool answered = false, bool madeLate = false) {
  return {25, measured, clearCall, error, pulseByte, answered, madeLate};
}

BreakPulse MadeLate(uint32_t measured) {
  return Pulse(measured, 0, 0, true, false, true);
}

struct JudgeRow {
  const char* name;
  std::vector<BreakPulse> pulses;  // in order; the last one is judged
  BreakEvidence evidence;
  bool learnable;  // the last pulse's low time may become the correction
};
class PulseJudgeRows : public testing::TestWithParam<JudgeRow> {};

TEST_P(PulseJudgeRows, FindsOnlyEvidenceTheHostCannotFake) {
  const JudgeRow& row = GetParam();
  PulseJudge judge;
  BreakEvidence evidence = BreakEvidence::None;
  for (const BreakPulse& pulse : row.pulses) evidence = judge.Judge(pulse);
  EXPECT_EQ(evidence, row.evidence);
  EXPECT_EQ(PulseJudge::LowTimeIsTheModules(row.pulses.back()), row.learnable);
}

INSTANTIATE_TEST_SUITE_P(
    Pulses, PulseJudgeRows,
    testing::Values(
        JudgeRow{"OnTime", {Pulse(25)}, BreakEvidence::None, true},
        // A loaded host's late wake-up, even a very late one, once.
        JudgeRow{"LateOnce", {Pulse(42)}, BreakEvidence::None, true},
        JudgeRow{"FarOffOnce", {Pulse(60)}, BreakEvidence::None, false},
        JudgeRow{"FarOffTwice", {Pulse(60), Pulse(58)}, BreakEvidence::FarMissRepeated, false},
        JudgeRow{"FarOffWithAnAnsweredPulseBetween",
                 {Pulse(60), Pulse(60, 0, 0, true, true), Pulse(60)},
                 BreakEvidence::None,
                 false},
        JudgeRow{"FarOffAfterALatePulse", {Pulse(42), Pulse(60)}, BreakEvidence::None, false},
        // Pulses the module saw the host make late are the host's, however far off.
        JudgeRow{"MadeLateFarOffTwice", {MadeLate(60), MadeLate(60)}, BreakEvidence::None, false},
        JudgeRow{"MadeLateNearlyOnTime", {MadeLate(27)}, BreakEvidence::None, false},
        // A slow break call that recalibration mends (6 ms on Windows).
        JudgeRow{"SixMillisecondCalls", {Pulse(31, 6)}, BreakEvidence::None, true},
        JudgeRow{"FakedBreak", {Pulse(196, 171)}, BreakEvidence::SlowClearCall, false},
        JudgeRow{"FailedCall", {Pulse(25, 0, EIO)}, BreakEvidence::FailedCall, false},
        JudgeRow{"NoPulseByte", {Pulse(25, 0, 0, false)}, BreakEvidence::NoPulseByte, true},
        // An answer outweighs everything: the pulse woke the ECU.
        JudgeRow{"AnsweredDespiteAFailedCall",
                 {Pulse(25, 0, EIO, false, true)},
                 BreakEvidence::None,
                 false}),
    RowName());

TEST(PulseJudge, OnlyAFailedOrFakedBreakProvesItUnusable) {
  EXPECT_TRUE(PulseJudge::Proves(BreakEvidence::SlowClearCall));
  EXPECT_TRUE(PulseJudge::Proves(BreakEvidence::FailedCall));
  EXPECT_FALSE(PulseJudge::Proves(BreakEvidence::NoPulseByte));
  EXPECT_FALSE(PulseJudge::Proves(BreakEvidence::FarMissRepeated));
  EXPECT_EQ(BreakEvidenceText(BreakEvidence::SlowClearCall, Pulse(196, 171)),
            "снятие break длилось 171 мс");
  EXPECT_EQ(BreakEvidenceText(BreakEvidence::FarMissRepeated, Pulse(60)),
            "отклонение 35 мс, как и у импульса перед ним");
}

// Nine bits at the rate the chip runs at, and never beyond the moment the
// rate went back.
TEST(PulseJudge, ABytePulseIsWholeOnlyAtItsRateAndUncut) {
  EXPECT_EQ(PulseJudge::BytePulseLowMs(360, 31), 25u);
  EXPECT_TRUE(PulseJudge::BytePulseWhole(25));
  EXPECT_EQ(PulseJudge::BytePulseLowMs(600, 31), 15u);  // a CP2102's 600 for 360
  EXPECT_FALSE(PulseJudge::BytePulseWhole(15));
  EXPECT_EQ(PulseJudge::BytePulseLowMs(360, 0), 0u);  // the rate went back at once
  EXPECT_FALSE(PulseJudge::BytePulseWhole(0));
}

}  // namespace
}  // namespace offaccel::test
