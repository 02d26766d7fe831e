// The window's close at every state of the worker: the worker always ends
// with cmdDone, "dev.set" and the trace written, and within the time the rest
// of its attempt takes.
#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/ScratchDir.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using test::PrintTo;

struct CloseCase {
  const char* name;
  uint8_t protoFlags;
  bool silentRequests;  // the ECU wakes but answers no learning request
  bool start;           // Start is pressed at 100 ms
  // When the close comes: at a time, or on the n-th write (0 = by time).
  milliseconds at;
  int onWrite;
  bool twice;          // a second close request follows
  milliseconds bound;  // longest the worker may take after the close
  int32_t rtoAdj = 0;  // a learned inter-byte time-out that makes reads long
};

class CloseAtEveryState : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseAtEveryState, EndsWithItsFilesWithinTheBound) {
  const CloseCase& row = GetParam();
  SimScenario scenario;
  if (row.silentRequests) {
    SimServiceBehaviour silent;
    silent.kind = SimServiceBehaviour::Silent;
    scenario.services = {{0x31, silent}, {0x32, silent}, {0x33, silent}};
  }
  RigOptions options = RigOptions::Learning(scenario);
  options.hostTree = true;
  WorkerRig rig(options);
  rig.ctl.ProtoFlags = row.protoFlags;
  rig.ctl.RtoAdj = row.rtoAdj;

  std::optional<nanoseconds> closedAt;
  const auto close = [&] {
    if (!closedAt) closedAt = rig.clock.Now();
    rig.Close();
    if (row.twice) rig.CloseAt(rig.clock.Now() + 10ms);
  };
  if (row.start) rig.clock.At(100ms, [&] { rig.ctl.SetCommandBits(cmdRun); });
  if (row.onWrite == 0 && row.at == 0ms) {
    close();  // before the worker even started
  } else if (row.onWrite == 0) {
    rig.clock.At(row.at, close);
  } else {
    rig.tap.onWrite = [&](int number, const uint8_t*, uint32_t) {
      if (number == row.onWrite) close();
    };
  }

  rig.worker.Execute();

  ASSERT_TRUE(closedAt.has_value()) << "the close never came";
  EXPECT_EQ(rig.ctl.Command, cmdDone);
  EXPECT_LE(rig.clock.Now() - *closedAt, nanoseconds(row.bound));
  EXPECT_EQ(ScratchDir::ReadBytes(rig.DevSetPath()).size(), 16u);
  ASSERT_EQ(ScratchDir::Entries(rig.LogDir()).size(), 1u);
  const std::vector<uint8_t> bytes = ScratchDir::ReadBytes(rig.worker.LogFileName);
  const std::string trace(bytes.begin(), bytes.end());
  // A run that was started ended its attempt with the port closed.
  EXPECT_EQ(trace.find("Close SIM") != std::string::npos, row.start);
  EXPECT_EQ(trace.substr(trace.size() - 2), "\r\n");
  EXPECT_FALSE(rig.sim.IsOpen());
  EXPECT_FALSE(rig.priority.Raised());
}

constexpr uint8_t kFast = pfAddress | pfFast;
constexpr uint8_t kFiveBaud = pfAddress | pf5Baud;

INSTANTIATE_TEST_SUITE_P(
    States, CloseAtEveryState,
    testing::Values(
        // Before cmdAlive: the flag keeps the close from being lost.
        CloseCase{"BeforeTheWorkerStarts", kFast, false, false, 0ms, 0, false, 20ms},
        CloseCase{"Idle", kFast, false, false, 5000ms, 0, false, 20ms},
        CloseCase{"IdleTwice", kFast, false, false, 5000ms, 0, true, 20ms},
        CloseCase{"DuringFiveBaudAddress", kFiveBaud, false, true, 1500ms, 0, false, 10000ms},
        CloseCase{"DuringFastInit", kFast, false, true, 0ms, 1, false, 10000ms},
        CloseCase{"DuringTheExchange", kFast, false, true, 0ms, 2, false, 10000ms},
        CloseCase{"DuringTheExchangeTwice", kFast, false, true, 0ms, 3, true, 10000ms},
        // With a 30 s inter-byte time-out a silent ECU keeps the exchange
        // reading for 30 s after the echo: the close cuts the read within
        // 100 ms; the stop request (up to 1 s) and the close follow.
        CloseCase{"DuringALongExchangeRead", kFast, true, true, 0ms, 2, false, 1200ms, 30000},
        // Around the first pause: a stop there ends the pause at once (the
        // learning procedure's pause test); at worst the rest of an attempt.
        CloseCase{"DuringAPause", kFast, true, true, 0ms, 5, false, 700ms + 10000ms},
        CloseCase{"AfterTheOutcome", kFast, false, true, 30000ms, 0, false, 20ms}),
    RowName());

}  // namespace
}  // namespace offaccel::test
