// A stop ends a learning run with what the attempts that ended showed: the
// attempt it cuts short wipes nothing, and a run stopped before any attempt
// ended says so instead of reading as a failure.
#include <gtest/gtest.h>

#include <functional>

#include "shell/core/HeadlessRun.h"
#include "shell/core/StatusTexts.h"
#include "sim/NamedScenarios.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

struct StopRow {
  const char* name;
  const char* port;  // the simulated adapter and ECU, as the demo names them
  // The port's n-th opening brings the stop: the attempt it begins is cut
  // before its wake-up touches the line.
  int stopAtOpen;
  int32_t linkStatus;
  int32_t attemptsEnded;
  int exitStatus;
};

class StopOutcome : public testing::TestWithParam<StopRow> {};

TEST_P(StopOutcome, IsWhatTheEndedAttemptsShowed) {
  const StopRow& row = GetParam();
  WorkerRig rig(RigOptions::Learning(NamedScenario(row.port).value()));
  rig.tap.onOpen = [&](int openNumber) {
    if (openNumber == row.stopAtOpen) rig.Close();
  };
  rig.Run();

  EXPECT_EQ(rig.Count("Close SIM"), row.stopAtOpen);
  EXPECT_EQ(rig.Count("Попытка прервана остановкой: её результат не учитывается"), 1);
  EXPECT_EQ(rig.ctl.Progress, 0);
  EXPECT_EQ(rig.ctl.LinkStatus, row.linkStatus);
  EXPECT_EQ(rig.ctl.OsError, 0);
  EXPECT_EQ(rig.ctl.AttemptsEnded, row.attemptsEnded);
  const TOutcomeFacts facts = OutcomeFactsOf(rig.ctl, true);
  EXPECT_EQ(HeadlessExitCode(facts), row.exitStatus);
  const auto outcome = OutcomeText(facts);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_NE(outcome->Text, "Ошибка при проведении обучения.");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopOutcome,
    testing::Values(StopRow{"BeforeAnyAttemptEnded", "SIM:noecu", 1, 0, 0, exitStopped},
                    StopRow{"AfterAnAttemptFoundNoEcu", "SIM:noecu", 2, lsNoEcu, 1, exitNoEcu},
                    StopRow{"AfterAttemptsFoundNoAdapter", "SIM:noadapter", 3, lsNoAdapter, 2,
                            exitNoAdapter}),
    RowName());

// A long read the stop ends early brings fewer bytes than the echo: that is
// the stop's doing, not an adapter gone, and the earlier finding stands.
TEST(StopOutcome, AReadTheStopCutsLeavesTheEarlierOutcome) {
  SimScenario scenario = NamedScenario("SIM").value();
  SimServiceBehaviour silent;
  silent.kind = SimServiceBehaviour::Silent;
  scenario.services = {{0x31, silent}, {0x32, silent}, {0x33, silent}};
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RtoAdj = 30000;  // reads that wait 30 s for the next byte
  int requests = 0;
  rig.tap.onWrite = [&](int, const uint8_t* bytes, uint32_t count) {
    // The second attempt's first learning request: cut before its echo.
    if (count > 3 && bytes[3] == 0x31 && ++requests == 2) rig.Close();
  };
  rig.Run();

  EXPECT_EQ(rig.Count("Close SIM"), 2);
  EXPECT_EQ(rig.ctl.Progress, prStarted);
  EXPECT_EQ(rig.ctl.LinkStatus, lsNoEcu);
  EXPECT_EQ(HeadlessExitCode(OutcomeFactsOf(rig.ctl, true)), exitNotConfirmed);
}

}  // namespace
}  // namespace offaccel::test
