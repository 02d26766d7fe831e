/*
 * Sleep and PreciseWait turn a duration into a deadline on the scale of Now, which WaitUntil
 * sleeps to.
 */
#pragma once
#include "platform/Clock.h"

namespace offaccel {

// The monotonic system clock.
class PosixClock : public Clock {
 public:
  std::chrono::nanoseconds Now() override;
  uint32_t TickMs() override;
  void Sleep(uint32_t ms) override;
  void PreciseWait(int32_t ms) override;
  void WaitUntil(std::chrono::nanoseconds deadline) override;
};

}  // namespace offaccel
