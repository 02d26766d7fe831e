// The timing frame as a guard: it enters on construction, leaves on
// destruction, and whatever cuts it short leaves nothing raised behind.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "worker/TimingFrame.h"

namespace offaccel {
namespace {

using std::chrono::milliseconds;

TEST(TimingFrame, EntersForItsLifeAndLeavesOnEveryWayOut) {
  enum class Exit { EndOfScope, ThrowInside, ThrowWhileEntering };
  const struct {
    const char* name;
    Exit exit;
    bool refuse;
    std::vector<std::string> calls;
  } cases[] = {
      {"end of scope", Exit::EndOfScope, false, {"raise", "begin", "end", "restore"}},
      {"exception inside", Exit::ThrowInside, false, {"raise", "begin", "end", "restore"}},
      // The refusal's trace fails: the fine timer was never begun.
      {"exception while entering", Exit::ThrowWhileEntering, true, {"raise", "restore"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    FakeThreadPriority priority(&clock);
    priority.refuseRaise = c.refuse;
    bool inside = false;
    const auto run = [&] {
      const TimingFrame frame(priority, clock, [&](const PriorityGrant&) {
        if (c.exit == Exit::ThrowWhileEntering) throw std::runtime_error("no trace");
      });
      inside = true;
      // Raised where the system grants it, the fine timer on, the line
      // released for 350 ms.
      EXPECT_EQ(priority.Raised(), !c.refuse);
      EXPECT_TRUE(priority.FineTimer());
      EXPECT_EQ(clock.Now(), milliseconds(350));
      if (c.exit == Exit::ThrowInside) throw std::runtime_error("the line failed");
    };
    if (c.exit == Exit::EndOfScope) {
      run();
    } else {
      EXPECT_THROW(run(), std::runtime_error);
    }
    EXPECT_EQ(inside, c.exit != Exit::ThrowWhileEntering);
    EXPECT_EQ(priority.Names(), c.calls);
    EXPECT_FALSE(priority.Raised());
    EXPECT_FALSE(priority.FineTimer());
  }
}

}  // namespace
}  // namespace offaccel
