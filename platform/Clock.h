#pragma once
#include <chrono>
#include <cstdint>

namespace offaccel {

// Time as the worker sees it. The module runs on the monotonic system clock;
// tests run on a virtual clock that moves only when the code waits.
class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time since an arbitrary origin; what line models schedule by.
  virtual std::chrono::nanoseconds Now() = 0;

  // The system's 32-bit millisecond counter. It wraps around 2^32, so callers
  // only ever take differences modulo 2^32.
  virtual uint32_t TickMs() = 0;

  // Ordinary sleep of the thread.
  virtual void Sleep(uint32_t ms) = 0;

  // High-resolution relative wait that shapes line timing. A wait of 0 ms or
  // less returns at once.
  virtual void PreciseWait(int32_t ms) = 0;

  // Block until Now() has reached `deadline` (returns at once when it has).
  virtual void WaitUntil(std::chrono::nanoseconds deadline) = 0;
};

}  // namespace offaccel
