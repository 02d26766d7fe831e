// The priority ladder of an ordinary user against a system bus that accepts
// and stalls, through the real sd-bus client on the real clock: the whole
// request to RealtimeKit ends within its bound of a second (not sd-bus's own
// 90 s handshake time-out), the refusal is kept so the next wake-up does not
// wait again, and a stop ends the request at once.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/PosixThreadPriority.h"
#include "platform/posix/SdBusRealtimeKit.h"
#include "support/StalledSystemBus.h"
#include "tests/platform/FakeScheduling.h"

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stall = StalledSystemBus::Stall;

// The bound, and what a loaded machine may add to it.
constexpr auto kBoundWithSlack = PosixThreadPriority::kBrokerTime + 500ms;

TEST(StalledBusLadder, EachStallCostsTheBoundOnceAndIsNotAskedAgain) {
  const struct {
    const char* name;
    Stall stall;
  } cases[] = {{"silent", Stall::Silent},
               {"half the authentication", Stall::HalfAuthentication},
               {"no answer to the greeting", Stall::NoGreeting}};
  for (const auto& [name, stall] : cases) {
    SCOPED_TRACE(name);
    StalledSystemBus bus(stall);
    FakeKernel kernel;  // an ordinary user: no capability, no rtprio limit
    SdBusRealtimeKit realtimeKit(bus.Address());
    PosixThreadPriority ladder(kernel, realtimeKit);

    const auto asked = Clock::now();
    const PriorityGrant grant = ladder.RaiseTimeCritical({});
    const auto took = Clock::now() - asked;
    EXPECT_EQ(grant.level, PriorityLevel::kNormal);
    EXPECT_LE(took, kBoundWithSlack);
    EXPECT_EQ(bus.Connections(), 1);
    EXPECT_EQ(bus.ClientWentOn(), stall == Stall::NoGreeting);
    ladder.RestoreNormal();
    EXPECT_EQ(kernel.policy, SCHED_OTHER);
    EXPECT_EQ(kernel.nice, 0);

    // The next wake-up of the process goes on at once, without asking.
    const auto again = Clock::now();
    EXPECT_EQ(ladder.RaiseTimeCritical({}).level, PriorityLevel::kNormal);
    EXPECT_LE(Clock::now() - again, 100ms);
    EXPECT_EQ(bus.Connections(), 1);
    ladder.RestoreNormal();
  }
}

TEST(StalledBusLadder, AStopEndsTheRequestAtOnce) {
  StalledSystemBus bus(Stall::HalfAuthentication);
  FakeKernel kernel;
  SdBusRealtimeKit realtimeKit(bus.Address());
  PosixThreadPriority ladder(kernel, realtimeKit);

  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const auto asked = Clock::now();
  const PriorityGrant grant = ladder.RaiseTimeCritical([&stop] { return stop.load(); });
  const auto took = Clock::now() - asked;
  stopper.join();
  EXPECT_EQ(grant.level, PriorityLevel::kNormal);
  EXPECT_GE(took, 200ms);
  EXPECT_LE(took, 200ms + 300ms);
  ladder.RestoreNormal();
}

TEST(StalledBusLadder, NoBusAtAllIsAnAnswerAtOnce) {
  ScratchDir dir;
  FakeKernel kernel;
  SdBusRealtimeKit realtimeKit("unix:path=" + dir.File("no_bus_here"));
  PosixThreadPriority ladder(kernel, realtimeKit);
  const auto asked = Clock::now();
  EXPECT_EQ(ladder.RaiseTimeCritical({}).level, PriorityLevel::kNormal);
  EXPECT_LE(Clock::now() - asked, 100ms);
  ladder.RestoreNormal();
}

}  // namespace
}  // namespace offaccel::test
