#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/Clock.h"

namespace offaccel {

// A clock whose time moves only when the code under test waits or sleeps,
// so a run with 25 s pauses and 48 s reads takes no real time at all.
// Single-threaded: use it from the thread that runs the code under test.
class VirtualClock : public Clock {
 public:
  // `startTickMs` is the millisecond counter at time 0; the default sits
  // shortly before 2^32 so that runs cross the counter's wrap-around.
  explicit VirtualClock(uint32_t startTickMs = 0xFFFFF000u) : startTick_(startTickMs) {}

  std::chrono::nanoseconds Now() override { return now_; }
  uint32_t TickMs() override;
  void Sleep(uint32_t ms) override;
  // Recorded among the sleeps with the length asked for; time moves from one
  // scheduled action to the next, and a stop one of them makes ends it there.
  bool SleepUnless(uint32_t ms, const std::function<bool()>& stopped) override;
  void PreciseWait(int32_t ms) override;
  void WaitUntil(std::chrono::nanoseconds deadline) override;

  // Moves time forward, running scheduled actions on the way.
  void Advance(std::chrono::nanoseconds by);
  // Runs `action` once when time reaches `at` (at once during the next wait
  // when `at` has already passed).
  void At(std::chrono::nanoseconds at, std::function<void()> action);

  // Every ordinary Sleep in the order they happened, in ms.
  const std::vector<uint32_t>& Sleeps() const { return sleeps_; }
  // Every PreciseWait request in the order they happened, in ms.
  const std::vector<int32_t>& PreciseWaits() const { return preciseWaits_; }

 private:
  void AdvanceTo(std::chrono::nanoseconds target);

  uint32_t startTick_;
  std::chrono::nanoseconds now_{0};
  std::multimap<std::chrono::nanoseconds, std::function<void()>> actions_;
  std::vector<uint32_t> sleeps_;
  std::vector<int32_t> preciseWaits_;
};

}  // namespace offaccel
