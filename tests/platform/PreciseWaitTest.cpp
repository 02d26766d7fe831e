// The precise wait's choice, on the virtual clock: under a grant it sleeps to
// shortly before the deadline and spins the rest; without one it sleeps to
// the deadline itself and never spins.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/PreciseWait.h"
#include "sim/VirtualClock.h"

namespace offaccel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(PreciseWait, SpinsOnlyUnderAGrant) {
  const struct {
    const char* name;
    PriorityLevel level;
    bool spins;
  } cases[] = {
      {"real-time", PriorityLevel::kRealTime, true},
      {"raised", PriorityLevel::kRaised, true},
      {"normal", PriorityLevel::kNormal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    clock.Advance(milliseconds(3));
    const auto deadline = clock.Now() + milliseconds(25);
    std::chrono::nanoseconds sleptUntil{-1};
    int turns = 0;
    WaitPrecisely(clock, deadline, c.level, [&] {
      if (turns == 0) sleptUntil = clock.Now();
      ++turns;
      clock.Advance(microseconds(1));  // one turn of the spin costs a microsecond here
    });
    EXPECT_EQ(clock.Now(), deadline) << "never early, never late on this clock";
    EXPECT_EQ(turns > 0, c.spins);
    if (c.spins) {
      EXPECT_GT(SpinMargin(c.level), std::chrono::nanoseconds::zero());
      EXPECT_EQ(sleptUntil, deadline - SpinMargin(c.level));
      EXPECT_EQ(turns, SpinMargin(c.level) / microseconds(1));
    } else {
      EXPECT_EQ(SpinMargin(c.level), std::chrono::nanoseconds::zero());
    }
  }
}

// A deadline already past, or nearer than the margin: no sleep back in time,
// and the spin ends at once or at the deadline.
TEST(PreciseWait, ADeadlineInsideTheMarginIsSpunOnly) {
  VirtualClock clock;
  clock.Advance(milliseconds(10));
  const auto start = clock.Now();
  int turns = 0;
  WaitPrecisely(clock, start + microseconds(100), PriorityLevel::kRealTime, [&] {
    ++turns;
    clock.Advance(microseconds(1));
  });
  EXPECT_EQ(clock.Now(), start + microseconds(100));
  EXPECT_EQ(turns, 100);
  WaitPrecisely(clock, start, PriorityLevel::kRealTime, [&] { ++turns; });
  EXPECT_EQ(turns, 100);
  EXPECT_EQ(clock.Now(), start + microseconds(100));
}

}  // namespace
}  // namespace offaccel
