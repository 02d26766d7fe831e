// The adapter check's measuring on the virtual clock against the simulated
// chips: the steps it takes in order, each told with its facts in, and the
// facts it hands back, with no words for a person in them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/NamedScenarios.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "support/RowName.h"
#include "worker/AdapterMeasurement.h"

namespace offaccel::test {
namespace {

using test::PrintTo;
using Step = AdapterCheckStep;

// True when the facts the step stands for are in.
bool StepHasItsFacts(Step step, const AdapterFacts& facts) {
  switch (step) {
    case Step::Opened:
      return facts.end == AdapterCheckEnd::Measured;
    case Step::Identified:
      return facts.identity.has_value();
    case Step::Prioritised:
      return facts.grant.has_value();
    case Step::Echoed:
      return facts.echo.has_value();
    case Step::RatesMeasured:
      return facts.ecuRate && facts.pulseRate;
    case Step::BreakJudged:
      return facts.breakPulse.has_value();
    case Step::CommandAdapterAsked:
      return facts.commandAdapter.has_value();
  }
  return false;
}

struct MeasureRow {
  const char* name;
  const char* port;
  std::vector<Step> steps;
  int32_t ecuRateMeasured;  // 0: no rate measured
  bool ecuRateHolds;        // near enough to the asked rate for the ECU
  BreakEvidence evidence;
  const char* commandAdapter;  // nullptr: not asked
};
class MeasuringAdapter : public testing::TestWithParam<MeasureRow> {};

const std::vector<Step> kEchoingSteps{Step::Opened, Step::Identified,    Step::Prioritised,
                                      Step::Echoed, Step::RatesMeasured, Step::BreakJudged};
const std::vector<Step> kSilentSteps{Step::Opened, Step::Identified, Step::Prioritised,
                                     Step::Echoed, Step::CommandAdapterAsked};

TEST_P(MeasuringAdapter, TellsEachStepWithItsFactsAndHandsThemBack) {
  const MeasureRow& row = GetParam();
  VirtualClock clock;
  SimLine line(clock, NamedScenario(row.port).value());
  FakeThreadPriority priority(&clock);
  std::vector<Step> told;
  const AdapterFacts facts =
      MeasureAdapter(row.port, line, clock, priority, {}, [&](Step step, const AdapterFacts& f) {
        EXPECT_TRUE(StepHasItsFacts(step, f)) << static_cast<int>(step);
        told.push_back(step);
      });

  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(facts.end, AdapterCheckEnd::Measured);
  EXPECT_EQ(told, row.steps);
  for (const Step step : told) EXPECT_TRUE(StepHasItsFacts(step, facts));
  if (row.ecuRateMeasured != 0) {
    ASSERT_TRUE(facts.ecuRate && facts.ecuRate->measured);
    EXPECT_EQ(*facts.ecuRate->measured, row.ecuRateMeasured);
    EXPECT_EQ(facts.ecuRate->Holds(), row.ecuRateHolds);
    ASSERT_TRUE(facts.breakPulse);
    EXPECT_EQ(facts.breakPulse->evidence, row.evidence);
  }
  if (row.commandAdapter != nullptr) {
    EXPECT_EQ(facts.commandAdapter, std::string(row.commandAdapter));
    EXPECT_TRUE(facts.echo->nothingCame);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, MeasuringAdapter,
    testing::Values(
        MeasureRow{"Ftdi", "SIM", kEchoingSteps, 10400, true, BreakEvidence::None, nullptr},
        // Windows reads back what was asked: the echo measures the chip's rate.
        MeasureRow{"Cp2102OnWindows", "SIM:cp210x-win", kEchoingSteps, 14400, false,
                   BreakEvidence::None, nullptr},
        // The divisor's 10416.67 bit/s for 10400: 0.16 % off, what a UART takes.
        MeasureRow{"Ch340WithoutBreakRegister", "SIM:ch340", kEchoingSteps, 10417, true,
                   BreakEvidence::SlowClearCall, nullptr},
        MeasureRow{"Elm327", "SIM:elm327", kSilentSteps, 0, false, BreakEvidence::None,
                   "ELM327 v1.5 at 38400 bit/s"},
        MeasureRow{"NoEcho", "SIM:noadapter", kSilentSteps, 0, false, BreakEvidence::None, ""}),
    RowName());

// A port that does not open is told by its facts alone, and no step is.
TEST(MeasuringAdapter, APortThatDoesNotOpenEndsBeforeAnyStep) {
  VirtualClock clock;
  const std::unique_ptr<SerialLine> line = MakeNamedSimLine("SIM:nosuchchip", clock);
  FakeThreadPriority priority(&clock);
  int steps = 0;
  const AdapterFacts facts = MeasureAdapter("SIM:nosuchchip", *line, clock, priority, {},
                                            [&](Step, const AdapterFacts&) { ++steps; });
  EXPECT_EQ(facts.end, AdapterCheckEnd::OpenFailed);
  EXPECT_NE(facts.portError, 0);
  EXPECT_EQ(steps, 0);
  EXPECT_TRUE(priority.Names().empty());
}

}  // namespace
}  // namespace offaccel::test
