// The drivers of the cables' chips as the simulated line plays them, on the
// virtual clock: what Drain waits for, how long break calls take, which rate
// reads back, a break that fails or never reaches the line; and the loaded
// host whose waits and readings come late.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "sim/SimChips.h"
#include "sim/SimHostClock.h"
#include "support/RowName.h"
#include "tests/sim/SimRig.h"

namespace offaccel::simtest {
namespace {

using std::chrono::nanoseconds;
using test::PrintTo;

SimScenario Chip(SimChip chip, SimSystem system) {
  return WithChip(SimScenario{}, chip, system).value();
}

SimScenario WithDrain(SimDrain drain) {
  SimScenario scenario;
  scenario.driver.drain = drain;
  return scenario;
}

const nanoseconds kZeroAt360(10 * 1'000'000'000LL / 360);  // 27.8 ms

struct DrainRow {
  const char* name;
  SimScenario scenario;
  int32_t baud;
  nanoseconds returnsAt;  // for one byte written at time 0
};
class SimDrainTest : public testing::TestWithParam<DrainRow> {};

// A 0x00 at 360 bit/s starts on the line 2 ms after the write and leaves it
// 27.8 ms later; what each driver's Drain waits for decides when it returns.
TEST_P(SimDrainTest, ReturnsWhenItsDriverSaysSo) {
  const DrainRow& row = GetParam();
  SimRig rig(row.scenario);
  ASSERT_EQ(rig.line.Configure(row.baud), 0);
  rig.Write({0x00});
  ASSERT_EQ(rig.line.Drain(), 0);
  EXPECT_EQ(rig.clock.Now(), row.returnsAt);
  // Whatever Drain did, the byte itself went out whole, at the rate the chip
  // made of the asked one.
  const double made = rig.line.RateChanges().back().second;
  EXPECT_NEAR(made, row.baud, row.baud / 100.0);
  EXPECT_EQ(rig.line.LineFree(), 2ms + nanoseconds(static_cast<int64_t>(10e9 / made)));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SimDrainTest,
    testing::Values(DrainRow{"AUartThatReportsItsTransmitterEmpty", WithDrain(SimDrain::LineFree),
                             360, 2ms + kZeroAt360},
                    DrainRow{"APseudoTerminal", WithDrain(SimDrain::AtOnce), 360, 0ms},
                    // Polled at 1 ms (the write's hand-over), 28 ms and 55 ms.
                    DrainRow{"FtdiOnLinuxAt360", Chip(SimChip::Ftdi, SimSystem::Linux), 360, 55ms},
                    // At 10400 bit/s the period is one jiffy: 1, 2 and 3 ms.
                    DrainRow{"FtdiOnLinuxAt10400", Chip(SimChip::Ftdi, SimSystem::Linux), 10400,
                             3ms},
                    DrainRow{"Ch340OnLinux", Chip(SimChip::Ch340, SimSystem::Linux), 360, 1ms},
                    DrainRow{"FtdiOnWindows", Chip(SimChip::Ftdi, SimSystem::Windows), 360, 1ms},
                    DrainRow{"Ch340OnWindows", Chip(SimChip::Ch340, SimSystem::Windows), 360, 1ms}),
    test::RowName());

// A CH34x with a break register on Windows: each break call takes 6 ms and
// the line changes as it returns, so a 25 ms wait between the calls gives a
// 31 ms low; the receiver sees one 0x00 for it.
TEST(SimDrivers, SlowBreakCallsLengthenTheLow) {
  SimRig rig(Chip(SimChip::Ch340, SimSystem::Windows));
  ASSERT_EQ(rig.line.SetBreak(), 0);
  EXPECT_EQ(rig.clock.Now(), 6ms);
  rig.clock.Advance(25ms);
  ASSERT_EQ(rig.line.ClearBreak(), 0);
  EXPECT_EQ(rig.clock.Now(), 37ms);
  EXPECT_EQ(rig.line.LineChanges(), (std::vector<SimLineChange>{{6ms, true}, {37ms, false}}));
  EXPECT_EQ(rig.Read(30, kFastInitTimeouts), (Bytes{0x00}));
}

// A CP2102 on Windows runs at 14400 where 10400 is asked, and says 10400:
// only the echo's own time tells the truth.
TEST(SimDrivers, WindowsReadsBackTheAskedRate) {
  for (const SimSystem system : {SimSystem::Linux, SimSystem::Windows}) {
    SimRig rig(Chip(SimChip::Cp2102, system));
    int32_t baud = 0;
    ASSERT_EQ(rig.line.ReadRate(baud), 0);
    EXPECT_EQ(baud, system == SimSystem::Windows ? 10400 : 14400);
    rig.Write(Bytes(128, 0x55));
    EXPECT_EQ(rig.line.LineFree(), 2ms + 128 * nanoseconds(10 * 1'000'000'000LL / 14400));
    EXPECT_EQ(rig.Read(128, kFastInitTimeouts), Bytes(128, 0x55));
  }
}

// A break call that fails changes nothing; a break that never reaches the
// line leaves it high and brings no byte.
TEST(SimDrivers, ABreakThatFailsOrStaysInTheAdapterLeavesTheLineHigh) {
  SimScenario failing;
  failing.driver.breakCallError = EIO;
  SimScenario stuck;
  stuck.driver.breakReachesLine = false;
  for (const auto& [scenario, err] : {std::pair{failing, EIO}, std::pair{stuck, 0}}) {
    SimRig rig(scenario);
    EXPECT_EQ(rig.line.SetBreak(), err);
    rig.clock.Advance(25ms);
    EXPECT_EQ(rig.line.ClearBreak(), err);
    EXPECT_TRUE(rig.line.LineChanges().empty());
    EXPECT_TRUE(rig.Read(30, kFastInitTimeouts).empty());
  }
}

// The quiet host is the virtual clock itself.
TEST(SimHost, AQuietHostIsExact) {
  VirtualClock clock(0);
  SimHostClock host(clock, SimHostLoad::Quiet);
  host.PreciseWait(25);
  host.Sleep(300);
  host.WaitUntil(400ms);
  EXPECT_EQ(host.TickMs(), 400u);
  EXPECT_EQ(host.Now(), 400ms);
  EXPECT_EQ(host.LatenessSoFar(), 0ns);
}

// A loaded ordinary user's lateness, as measured: half the waits end within
// about 0.1 ms, one in a hundred 12 ms late or more, none beyond 17 ms; the
// same seed gives the same run.
TEST(SimHost, ALoadedUserIsLateAsMeasuredAndRepeatable) {
  const auto run = [](uint64_t seed) {
    VirtualClock clock(0);
    SimHostClock host(clock, SimHostLoad::LoadedUser, seed);
    std::vector<nanoseconds> late;
    for (int i = 0; i < 20000; ++i) {
      const nanoseconds before = host.Now();
      host.PreciseWait(25);
      late.push_back(host.Now() - before - 25ms);
    }
    return late;
  };
  std::vector<nanoseconds> late = run(7);
  EXPECT_EQ(late, run(7));
  EXPECT_NE(late, run(8));
  std::sort(late.begin(), late.end());
  EXPECT_GT(late[late.size() / 2], 80us);
  EXPECT_LT(late[late.size() / 2], 150us);
  EXPECT_GT(late[late.size() * 99 / 100], 10ms);
  EXPECT_LT(late[late.size() * 99 / 100], 14ms);
  EXPECT_LE(late.back(), 16852us);
  // A wait that does not sleep is not late.
  VirtualClock clock(0);
  SimHostClock host(clock, SimHostLoad::LoadedUser);
  host.PreciseWait(0);
  host.WaitUntil(0ms);
  EXPECT_EQ(host.Now(), 0ms);
}

}  // namespace
}  // namespace offaccel::simtest
