/*
 * Checks that the virtual clock wraps its 32-bit tick, runs due actions by time, not registration
 * order, and lets waits of zero or less pass without moving time.
 */
#include <gtest/gtest.h>

#include "sim/VirtualClock.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, MillisecondCounterWrapsAndActionsRunInOrder) {
  VirtualClock clock(0xFFFFFFFEu);
  std::vector<int> seen;
  // Registered first but due second: it sees tick 3, after the 1 ms action saw 0xFFFFFFFF, which
  // the cast makes -1.
  clock.At(5ms, [&] { seen.push_back(static_cast<int>(clock.TickMs())); });
  clock.At(1ms, [&] { seen.push_back(static_cast<int>(clock.TickMs())); });
  clock.Sleep(10);
  EXPECT_EQ(clock.TickMs(), 8u);  // 0xFFFFFFFE + 10 wraps to 8
  EXPECT_EQ(seen, (std::vector<int>{-1, 3}));
  clock.PreciseWait(0);
  clock.PreciseWait(-5);
  EXPECT_EQ(clock.Now(), 10ms);
  EXPECT_EQ(clock.PreciseWaits(), (std::vector<int32_t>{0, -5}));
}

}  // namespace
}  // namespace offaccel
