// What a learning run finds an adapter cannot do ends the run within one
// attempt, with that finding as the link status the window tells; on the
// virtual clock against the simulated chips and their drivers. (A faked
// break without 360 bit/s for the fast pulse: CablesOnDriversTest.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/ErrorText.h"
#include "sim/NamedScenarios.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

struct FindingRow {
  const char* name;
  const char* port;
  uint8_t protoFlags;
  std::function<void(SimScenario&)> vary;
  int32_t linkStatus;
  std::string traced;  // the line that names the finding
};
class AdapterFinding : public testing::TestWithParam<FindingRow> {};

TEST_P(AdapterFinding, EndsTheRunAfterTheAttemptThatShowedIt) {
  const FindingRow& row = GetParam();
  SimScenario scenario = NamedScenario(row.port).value();
  if (row.vary) row.vary(scenario);
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.ProtoFlags = row.protoFlags;
  rig.Run();

  EXPECT_EQ(rig.ctl.LinkStatus.load(), row.linkStatus);
  EXPECT_EQ(rig.ctl.Progress.load(), 0);
  EXPECT_EQ(rig.Count("Close SIM"), 1);
  EXPECT_TRUE(rig.Pauses().empty());
  EXPECT_EQ(rig.Count(row.traced), 1);
  EXPECT_EQ(rig.Count("Адаптер не может работать с этим блоком управления: попытки прекращены"), 1);
  EXPECT_FALSE(rig.ctl.RunRequested());
}

constexpr uint8_t kFast = pfFast | pfAddress;
constexpr uint8_t k5Baud = pf5Baud | pfAddress;

INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterFinding,
    testing::Values(
        FindingRow{"Cp210xRate", "SIM:cp210x", kFast, nullptr, lsForeignRate,
                   "Baud=14400 вместо 10400 блока управления: этот адаптер не может работать на "
                   "его скорости"},
        // Linux fakes each break with a NUL at 46 bit/s; the driver's clear
        // call waits for its end, 39 ms into the next 200 ms bit.
        FindingRow{"Ch340FakedBreakFor5Baud", "SIM:ch340", k5Baud, nullptr, lsNo5Baud,
                   "5Baud: адаптер не формирует break сам: снятие break длилось 39 мс"},
        FindingRow{"FailingBreakFor5Baud", "SIM", k5Baud,
                   [](SimScenario& s) { s.driver.breakCallError = 5; }, lsNo5Baud,
                   "5Baud: вызов break не выполнен: " + SystemErrorText(5)},
        FindingRow{"Elm327", "SIM:elm327", kFast, nullptr, lsCommandAdapter,
                   "Адаптер: на ATI ответил ELM327 v1.5 at 38400 bit/s: это командный адаптер "
                   "(типа ELM327), а не адаптер K-Line"}),
    RowName());

// Adapters that make the 5-baud bits keep them, on a busy machine too: no
// finding, and the ECU wakes.
TEST(AdapterFinding, BreaksThatAreTheModulesMakeNoFinding) {
  for (const char* port : {"SIM", "SIM:ch340-win"}) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(testing::Message() << port << " seed " << seed);
      RigOptions options = RigOptions::Learning(NamedScenario(port).value());
      options.host = SimHostLoad::LoadedUser;
      options.hostSeed = seed;
      WorkerRig rig(options);
      rig.ctl.ProtoFlags = k5Baud;
      rig.Run();
      EXPECT_EQ(rig.ctl.Progress.load(), prAll);
      EXPECT_EQ(rig.Count("Адаптер не может работать с этим блоком управления: попытки прекращены"),
                0);
    }
  }
}

// With both wake-ups configured the fast one decides: a faked break that
// spoils the 5-baud address ends nothing while byte pulses wake the ECU.
TEST(AdapterFinding, AFaked5BaudBreakEndsNothingWhereTheFastWakeUpDecides) {
  WorkerRig rig(RigOptions::Learning(NamedScenario("SIM:ch340").value()));
  rig.ctl.ProtoFlags = pf5Baud | pfFast | pfAddress;
  rig.Run();
  EXPECT_EQ(rig.Count("5Baud: адаптер не формирует break сам: снятие break длилось 39 мс"), 2);
  EXPECT_EQ(rig.ctl.Progress.load(), prAll);
}

// The 5-baud finding needs proof. An address with one low run (0xFE) gives
// one clear call per attempt to judge: a single slow one is a doubt and the
// run goes on; a slow one in a second attempt proves a faked break.
struct FiveBaudProofRow {
  const char* name;
  const char* port;
  std::chrono::milliseconds firstClearExtra;  // once in the port's life
  int attempts;
  int32_t linkStatus;
  uint8_t progress;
};
class FiveBaudProof : public testing::TestWithParam<FiveBaudProofRow> {};

TEST_P(FiveBaudProof, OneSlowClearCallIsADoubt) {
  const FiveBaudProofRow& row = GetParam();
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SimScenario scenario = NamedScenario(row.port).value();
    scenario.ecuAddress = 0xFE;
    scenario.responderAddress = 0xFE;
    scenario.driver.firstClearCallExtra = row.firstClearExtra;
    RigOptions options = RigOptions::Learning(scenario);
    options.host = SimHostLoad::LoadedUser;
    options.hostSeed = seed;
    WorkerRig rig(options);
    rig.ctl.ProtoFlags = k5Baud;
    rig.ctl.EcuAddr = 0xFE;
    rig.ctl.RespAddr = 0xFE;
    rig.Run();

    EXPECT_EQ(rig.Count("Close SIM"), row.attempts);
    EXPECT_EQ(rig.ctl.LinkStatus.load(), row.linkStatus);
    EXPECT_EQ(rig.ctl.Progress.load(), row.progress);
    int doubts = 0;
    for (const std::string& line : rig.Trace()) {
      if (line.find(", один раз: это может быть задержка системы") != std::string::npos) ++doubts;
    }
    EXPECT_EQ(doubts, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, FiveBaudProof,
                         testing::Values(
                             // A driver whose first clear call is slow: that
                             // address goes amiss, the next attempt wakes the ECU.
                             FiveBaudProofRow{"OneSlowCallThenLearns", "SIM",
                                              std::chrono::milliseconds(30), 2, 0, prAll},
                             // A faked break: every clear call is slow, one per attempt here.
                             FiveBaudProofRow{"FakedBreakProvenInTheSecondAttempt", "SIM:ch340",
                                              std::chrono::milliseconds(0), 2, lsNo5Baud, 0}),
                         RowName());

// The command-adapter question goes out only where the stop request brought
// back not one byte: a K-Line adapter that gave back even part of it (here
// reads of 3 bytes at most, which the wake-up takes for "no adapter") is
// never asked, and its port never leaves the ECU's rate.
TEST(AdapterFinding, OnlyASilentStopRequestAsksForACommandAdapter) {
  const struct {
    const char* port;
    uint32_t maxBytesPerRead;
    int asked;
  } cases[] = {{"SIM:noadapter", 0, 1}, {"SIM:noecu", 3, 0}, {"SIM", 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.port << " " << c.maxBytesPerRead);
    SimScenario scenario = NamedScenario(c.port).value();
    scenario.maxBytesPerRead = c.maxBytesPerRead;
    WorkerRig rig(RigOptions::Learning(scenario));
    rig.ctl.RetryPause = 0;
    rig.Run();
    const std::vector<std::string>& calls = rig.sim.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Configure 38400"), c.asked);
  }
}

}  // namespace
}  // namespace offaccel::test
