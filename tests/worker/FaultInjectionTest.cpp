// The whole learning procedure with a port call failing at each position of
// an otherwise healthy attempt: the failure is traced with the system's text,
// the port is closed exactly once per successful open, the phase is back to
// idle, priority and timer are restored, and the procedure goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/ErrorText.h"
#include "sim/NamedScenarios.h"
#include "support/FailureOutcome.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

struct Fault {
  const char* name;
  LineCall kind;
  int callNumber;  // counted per kind over the whole run
  int attempts;    // attempts the procedure takes
  bool traced;     // the system's text appears in the trace
  int32_t osErrorAtEnd;
  std::string firstAttemptHas;  // a line the failed attempt shows ("" = none)
};

class FaultAtEachStep : public testing::TestWithParam<Fault> {};

const std::string kBreakCallFailed =
    "Break TiniL=25ms, задано 25ms: вызов break не выполнен: " + SystemErrorText(EIO) +
    "; следующие импульсы байтом 00 на 360 Baud";

TEST_P(FaultAtEachStep, IsTracedClosedAndRetried) {
  const Fault& row = GetParam();
  WorkerRig rig(RigOptions::Learning());
  rig.faults.FailCall(row.kind, row.callNumber, EIO);
  rig.Run();

  const auto trace = rig.Trace();
  EXPECT_EQ(rig.Count("Close SIM"), row.attempts) << testing::PrintToString(trace);
  EXPECT_EQ(rig.Count(SystemErrorText(EIO)), row.traced ? 1 : 0);
  EXPECT_EQ(rig.ctl.OsError, row.osErrorAtEnd);
  if (!row.firstAttemptHas.empty()) {
    EXPECT_GE(rig.Count(row.firstAttemptHas), 1) << testing::PrintToString(trace);
  }
  // The last attempt learned; the failed one did not stop the procedure.
  EXPECT_EQ(rig.ctl.Progress, prAll) << testing::PrintToString(trace);
  EXPECT_EQ(rig.ctl.Command, cmdAlive);
  EXPECT_EQ(rig.ctl.Phase, phIdle);
  // Each open that succeeded is closed exactly once.
  EXPECT_EQ(rig.faults.Count(LineCall::Close),
            rig.faults.Count(LineCall::Open) - (row.kind == LineCall::Open));
  EXPECT_FALSE(rig.sim.IsOpen());
  EXPECT_FALSE(rig.priority.Raised());
  EXPECT_FALSE(rig.priority.FineTimer());
}

INSTANTIATE_TEST_SUITE_P(
    Positions, FaultAtEachStep,
    testing::Values(
        Fault{"Open", LineCall::Open, 1, 2, true, 0, ""},
        Fault{"FirstPurge", LineCall::Purge, 1, 2, true, 0, ""},
        Fault{"ReadRate", LineCall::ReadRate, 1, 2, true, 0, ""},
        Fault{"Configure", LineCall::Configure, 1, 2, true, 0, ""},
        Fault{"SecondPurge", LineCall::Purge, 2, 2, true, 0, ""},
        Fault{"Dtr", LineCall::RaiseDtr, 1, 2, true, 0, ""},
        Fault{"FastInitTimeouts", LineCall::SetTimeouts, 1, 2, true, 0, "3102 Learn"},
        // A failed break call ends no attempt: without a pulse the ECU
        // sleeps, and the echo, found without a pulse byte ahead of it,
        // tells that the adapter is there. The failure shows that the
        // break cannot make the pulse: the next one is a byte.
        Fault{"SetBreak", LineCall::SetBreak, 1, 2, false, 0, kBreakCallFailed},
        Fault{"ClearBreak", LineCall::ClearBreak, 1, 2, false, 0, kBreakCallFailed},
        Fault{"WakeUpWrite", LineCall::Write, 1, 2, true, 0, ""},
        Fault{"WakeUpRead", LineCall::Read, 1, 2, true, 0, ""},
        // The ECU answered: the exchange still runs and learns.
        Fault{"ExchangeTimeouts", LineCall::SetTimeouts, 2, 1, true, EIO, "Fast Init OK"},
        Fault{"FirstRequestWrite", LineCall::Write, 2, 2, true, 0, "Fast Init OK"},
        Fault{"SecondRequestRead", LineCall::Read, 3, 2, true, 0, "     RxD:82 F1 10 71 04 F8 "},
        // A failure in the stop request is kept but not traced.
        Fault{"StopTimeouts", LineCall::SetTimeouts, 3, 1, false, EIO, ""},
        Fault{"StopWrite", LineCall::Write, 5, 1, false, EIO, ""},
        Fault{"StopRead", LineCall::Read, 5, 1, false, EIO, ""}),
    RowName());

TEST(FaultInjection, AdapterGoneForGoodEndsAfterTenAttempts) {
  WorkerRig rig(RigOptions::Learning());
  rig.faults.HangUpAfterBytes(12);  // in the middle of the wake-up answer
  rig.Run();
  EXPECT_EQ(rig.Count("Close SIM"), 10);
  EXPECT_EQ(rig.Count(SystemErrorText(EIO)), 1);
  EXPECT_EQ(rig.Count(SystemErrorText(ENOENT)), 9);
  EXPECT_EQ(rig.ctl.Progress, 0);
  EXPECT_EQ(rig.ctl.Command, cmdAlive);
  EXPECT_EQ(rig.ctl.Phase, phIdle);
  EXPECT_FALSE(rig.priority.Raised());
  // The last attempts' port, not the first one's read, is the outcome.
  ExpectFailureNamed(rig.ctl, "Порт не открылся:\r\nнет такого порта");
}

// The first attempt finds no ECU, then the port is gone. The outcome is the
// port's, status 5: the mechanic must plug the adapter in again before the
// ECU can be looked for.
TEST(FaultInjection, PortGoneAfterAnAttemptFoundNoEcuIsTheOutcome) {
  WorkerRig rig(RigOptions::Learning(NamedScenario("SIM:noecu").value()));
  for (int open = 2; open <= 10; ++open) rig.faults.FailCall(LineCall::Open, open, ENOENT);
  rig.Run();
  EXPECT_EQ(rig.Count("ECU не отвечает"), 1);
  EXPECT_EQ(rig.Count(SystemErrorText(ENOENT)), 9);
  EXPECT_EQ(rig.ctl.LinkStatus, 0);
  ExpectFailureNamed(rig.ctl,
                     "Ошибка при проведении обучения. Порт не открылся:\r\nнет такого порта: "
                     "адаптер не подключён или имя неверно.");
}

}  // namespace
}  // namespace offaccel::test
