// Wake-up procedures against the simulated adapter and ECU on the virtual
// clock: what reaches the line, and what the ECU makes of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using test::PrintTo;

// A worker addressed to the scenario's ECU, with its port open on the
// simulated line; the trace of the opening is dropped.
void OpenPortToTheScenarioEcu(WorkerRig& rig) {
  rig.ctl.EcuAddr = rig.sim.Scenario().ecuAddress;
  rig.ctl.RespAddr = rig.sim.Scenario().responderAddress;
  rig.worker.OpenPort();
  EXPECT_EQ(rig.ctl.OsError.load(), 0);
  rig.worker.LogLines.clear();
}

// ---------------------------------------------------------------------------
// 5-baud

struct FiveBaudForm {
  const char* name;
  int16_t ecuAddr;
  uint8_t flags;
  SimAnswerForm answerForm;
  Bytes testerPresent;
};

class FiveBaudOnSim : public testing::TestWithParam<FiveBaudForm> {};

TEST_P(FiveBaudOnSim, WakesTheEcuAndSendsTesterPresent) {
  const FiveBaudForm& c = GetParam();
  SimScenario scenario;
  scenario.ecuAddress = 0x33;
  scenario.responderAddress = 0x33;
  scenario.answerForm = c.answerForm;
  WorkerRig rig({.port = RigPort::Simulated, .scenario = scenario});
  OpenPortToTheScenarioEcu(rig);
  rig.ctl.EcuAddr = c.ecuAddr;
  rig.ctl.ProtoFlags = c.flags;

  ASSERT_TRUE(rig.worker.Init5Baud());

  // Start bit low, 0x33 LSB first (1 1 0 0 1 1 0 0), stop bit released:
  // the line changes only where the level does, on the 200 ms grid.
  const auto& changes = rig.sim.LineChanges();
  ASSERT_EQ(changes.size(), 6u);
  const nanoseconds t0 = changes[0].at;
  EXPECT_EQ(t0, milliseconds(350));  // released for 300 ms sleep and 50 ms wait first
  const std::vector<SimLineChange> expected{
      {t0, true},
      {t0 + milliseconds(200), false},
      {t0 + milliseconds(600), true},
      {t0 + milliseconds(1000), false},
      {t0 + milliseconds(1400), true},
      {t0 + milliseconds(1800), false},
  };
  EXPECT_EQ(changes, expected);

  // The inverted KW2, then tester-present in the wake-up header form.
  Bytes written{0xF7};
  written.insert(written.end(), c.testerPresent.begin(), c.testerPresent.end());
  EXPECT_EQ(rig.WrittenToSim(), written);

  const std::vector<std::string> trace = rig.Trace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[trace.size() - 2], " 5Baud Addr=33 KW1=08 KW2=08");
  EXPECT_EQ(trace.back(), "5Baud Init OK");
  EXPECT_EQ(rig.sim.Timeouts(), rig.worker.ProfileTimeouts(tmoExchange));
  EXPECT_EQ(rig.priority.Names(), (std::vector<std::string>{"raise", "begin", "end", "restore"}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FiveBaudOnSim,
    testing::Values(FiveBaudForm{"Iso9141", 0x33, pf5Baud, SimAnswerForm::Iso9141,
                                 WithChecksum({0x68, 0x6A, 0xF1, 0x3E})},
                    // Only the low byte of the address goes out.
                    FiveBaudForm{"HighByteIgnored", 0x0133, pf5Baud, SimAnswerForm::Iso9141,
                                 WithChecksum({0x68, 0x6A, 0xF1, 0x3E})},
                    FiveBaudForm{"Address", 0x0133, pf5Baud | pfAddress, SimAnswerForm::Address,
                                 WithChecksum({0x81, 0x33, 0xF1, 0x3E})},
                    FiveBaudForm{"Functional", 0x33, pf5Baud | pfAddress | pfFunctional,
                                 SimAnswerForm::Address, WithChecksum({0xC1, 0x33, 0xF1, 0x3E})}),
    RowName());

struct FiveBaudFault {
  const char* name;
  std::function<void(SimScenario&)> change;
  bool ok;
  int32_t linkStatus;
  const char* addrLine;  // nullptr: the handshake ended before it
};

class FiveBaudFaultOnSim : public testing::TestWithParam<FiveBaudFault> {};

TEST_P(FiveBaudFaultOnSim, ReportsWhatWasMissing) {
  const FiveBaudFault& c = GetParam();
  SimScenario scenario;
  c.change(scenario);
  WorkerRig rig({.port = RigPort::Simulated, .scenario = scenario});
  OpenPortToTheScenarioEcu(rig);
  rig.ctl.ProtoFlags = pf5Baud | pfAddress;

  EXPECT_EQ(rig.worker.Init5Baud(), c.ok);
  EXPECT_EQ(rig.ctl.LinkStatus.load(), c.linkStatus);
  const std::vector<std::string> trace = rig.TraceBehindGrantNotice();
  if (c.addrLine) {
    EXPECT_NE(std::find(trace.begin(), trace.end(), c.addrLine), trace.end());
  } else {
    EXPECT_TRUE(trace.empty());
  }
  EXPECT_FALSE(rig.priority.Raised());
  EXPECT_FALSE(rig.priority.FineTimer());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FiveBaudFaultOnSim,
    testing::Values(FiveBaudFault{"NoSync", [](SimScenario& s) { s.accept5Baud = false; }, false,
                                  lsNoEcu, nullptr},
                    FiveBaudFault{"WrongSyncByte", [](SimScenario& s) { s.syncByte = 0x54; }, false,
                                  lsNoEcu, nullptr},
                    FiveBaudFault{"MissingInvertedAddress",
                                  [](SimScenario& s) { s.sendInvertedAddress = false; }, true, 0,
                                  " 5Baud Addr=FF KW1=08 KW2=08"},
                    FiveBaudFault{"EchoOnly", [](SimScenario& s) { s.ecuPresent = false; }, false,
                                  lsNoEcu, nullptr},
                    // Nothing at all is still "no ECU" here: the sync read cannot tell.
                    FiveBaudFault{"NothingAtAll", [](SimScenario& s) { s.adapterPresent = false; },
                                  false, lsNoEcu, nullptr}),
    RowName());

// ---------------------------------------------------------------------------
// Fast initialisation

struct FastOnSim {
  const char* name;
  std::function<void(SimScenario&)> change;
  int32_t tiniHAdj;
  bool ok;
  int32_t linkStatus;
  std::vector<std::string> trace;
  int32_t tiniHAdjAfter;
};

class FastInitOnSim : public testing::TestWithParam<FastOnSim> {};

TEST_P(FastInitOnSim, JudgesTheEcusAnswer) {
  const FastOnSim& c = GetParam();
  SimScenario scenario;
  c.change(scenario);
  WorkerRig rig({.port = RigPort::Simulated, .scenario = scenario});
  OpenPortToTheScenarioEcu(rig);
  rig.ctl.TiniHAdj = c.tiniHAdj;

  EXPECT_EQ(rig.worker.InitFast(), c.ok);
  EXPECT_EQ(rig.ctl.LinkStatus.load(), c.linkStatus);
  EXPECT_EQ(rig.TraceBehindGrantNotice(), c.trace);
  EXPECT_EQ(rig.ctl.TiniLAdj, 0);
  EXPECT_EQ(rig.ctl.TiniHAdj, c.tiniHAdjAfter);
  EXPECT_FALSE(rig.priority.Raised());
}

const std::string kCalibratedPulse = "Fast Impulse [TiniL=25ms; TiniH=25ms]";
const std::string kEcho = "TxD(Эхо):81 10 F1 81 03 ";

INSTANTIATE_TEST_SUITE_P(
    Cases, FastInitOnSim,
    testing::Values(
        // A correction of 2 ms makes up for the adapter's 2 ms transmit latency.
        FastOnSim{"Answer",
                  [](SimScenario&) {},
                  2,
                  true,
                  0,
                  {kCalibratedPulse, kEcho, "     RxD:83 F1 10 C1 EA 8F BE ", "Fast Init OK"},
                  2},
        FastOnSim{"NegativeAnswer",
                  [](SimScenario& s) { s.services[0x81].kind = SimServiceBehaviour::Negative; },
                  2,
                  true,
                  0,
                  {kCalibratedPulse, kEcho, "     RxD:83 F1 10 7F 81 12 96 ", "Fast Init OK"},
                  2},
        FastOnSim{"WrongChecksum",
                  [](SimScenario& s) { s.services[0x81].wrongChecksum = true; },
                  2,
                  false,
                  0,
                  {kCalibratedPulse, kEcho},
                  2},
        FastOnSim{"EchoOnly",
                  [](SimScenario& s) { s.ecuPresent = false; },
                  7,
                  false,
                  lsNoEcu,
                  {"Fast Impulse [TiniL=25ms; TiniH=20ms]", kEcho},
                  2},
        FastOnSim{"NoAdapter",
                  [](SimScenario& s) { s.adapterPresent = false; },
                  2,
                  false,
                  lsNoAdapter,
                  {kCalibratedPulse, "TxD(Эхо):00 00 00 00 00 "},
                  2}),
    RowName());

// With zero corrections and the adapter's 2 ms latency the first pulse is too
// long for a strict ECU; the recalibration from its echo mends the next one.
// An ECU that is still asleep for a few pulses only delays that.
TEST(FastInitOnSim, RecalibrationConvergesOnTheAdapterLatency) {
  struct Case {
    int latencyMs;
    int silentWakeUps;
    int answeredAt;  // 1-based attempt
  } cases[] = {{2, 0, 2}, {0, 0, 1}, {2, 3, 4}};
  for (const Case& c : cases) {
    SimScenario scenario;
    scenario.txLatency = milliseconds(c.latencyMs);
    scenario.silentWakeUps = c.silentWakeUps;
    WorkerRig rig({.port = RigPort::Simulated, .scenario = scenario});
    OpenPortToTheScenarioEcu(rig);
    int attempt = 1;
    while (attempt <= 6 && !rig.worker.InitFast()) {
      EXPECT_EQ(rig.ctl.LinkStatus.load(), lsNoEcu);
      rig.ctl.LinkStatus = 0;
      ++attempt;
    }
    EXPECT_EQ(attempt, c.answeredAt) << "latency " << c.latencyMs << " silent " << c.silentWakeUps;
    EXPECT_EQ(rig.ctl.TiniLAdj, 0);
    EXPECT_EQ(rig.ctl.TiniHAdj, c.latencyMs == 2 ? 2 : 0);
  }
}

TEST(FastInitOnSim, CorruptCorrectionsNeitherStallTheWorkerNorStay) {
  // Corrections above the nominal 25 ms ask for a negative time, far below it
  // for weeks; either way one echo-only attempt mends them.
  const std::pair<int32_t, int32_t> cases[] = {
      {-2000000000, -1000}, {1000, 1000}, {-100000, -100000}, {INT32_MAX, INT32_MIN}};
  for (const auto& [lowAdj, highAdj] : cases) {
    SCOPED_TRACE(std::to_string(lowAdj) + " / " + std::to_string(highAdj));
    SimScenario scenario;
    scenario.ecuPresent = false;
    WorkerRig rig({.port = RigPort::Simulated, .scenario = scenario});
    OpenPortToTheScenarioEcu(rig);
    rig.ctl.TiniLAdj = lowAdj;
    rig.ctl.TiniHAdj = highAdj;
    rig.worker.InitFast();
    // Each pulse asked for lies within 0..1000 ms ...
    for (int32_t ms : rig.clock.PreciseWaits()) {
      EXPECT_GE(ms, 0);
      EXPECT_LE(ms, 1000);
    }
    EXPECT_LT(rig.clock.Now(), std::chrono::seconds(5));
    // ... and the echo-only pulse measured against what was asked mends both.
    EXPECT_EQ(rig.ctl.TiniLAdj, 0);
    EXPECT_EQ(rig.ctl.TiniHAdj, 2);
  }
}

}  // namespace
}  // namespace offaccel::test
