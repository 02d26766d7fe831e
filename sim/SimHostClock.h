#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

#include "platform/Clock.h"
#include "sim/VirtualClock.h"

namespace offaccel {

// How busy the simulated tester's machine is.
enum class SimHostLoad {
  // Every wait ends on time and every reading is exact.
  Quiet,
  // An ordinary user's machine under load, without a real-time grant: each
  // wait that sleeps ends late, and each reading of the millisecond counter
  // is taken late, by a draw from the lateness measured for that user (median
  // about 0.1 ms, p99 about 12 ms, at most about 17 ms).
  LoadedUser,
};

// The virtual clock as a tester's program on a given host sees it. Time
// itself (Now, what the simulated line schedules by) stays exact; what the
// host makes late is when the program gets the processor back. The draws are
// seeded, so a run repeats exactly.
class SimHostClock : public Clock {
 public:
  SimHostClock(VirtualClock& clock, SimHostLoad load, uint64_t seed = 1)
      : clock_(clock), load_(load), random_(seed) {}

  std::chrono::nanoseconds Now() override { return clock_.Now(); }
  uint32_t TickMs() override;
  void Sleep(uint32_t ms) override;
  bool SleepUnless(uint32_t ms, const std::function<bool()>& stopped) override;
  void PreciseWait(int32_t ms) override;
  void WaitUntil(std::chrono::nanoseconds deadline) override;

  // How late the host made the program so far, in all.
  std::chrono::nanoseconds LatenessSoFar() const { return total_; }

 private:
  // Lets time pass as the program waits for the processor.
  void Late();

  VirtualClock& clock_;
  SimHostLoad load_;
  std::mt19937_64 random_;
  std::chrono::nanoseconds total_{0};
};

// One draw of an ordinary loaded user's lateness for a uniform `u` in [0, 1).
std::chrono::nanoseconds LoadedUserLateness(double u);

}  // namespace offaccel
