#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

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

  // An ordinary sleep that `stopped` ends early: it is asked at the start and
  // every 20 ms, so a stop is seen within that. True when the whole time
  // passed, false when the sleep was cut short.
  virtual bool SleepUnless(uint32_t ms, const std::function<bool()>& stopped) {
    constexpr std::chrono::milliseconds kLook{20};
    const std::chrono::nanoseconds end = Now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (stopped()) return false;
      const std::chrono::nanoseconds left = end - Now();
      if (left <= std::chrono::nanoseconds::zero()) return true;
      Sleep(static_cast<uint32_t>(
          std::min(kLook, std::chrono::ceil<std::chrono::milliseconds>(left)).count()));
    }
  }

  // High-resolution relative wait that shapes line timing. A wait of 0 ms or
  // less returns at once.
  virtual void PreciseWait(int32_t ms) = 0;

  // Block until Now() has reached `deadline` (returns at once when it has).
  virtual void WaitUntil(std::chrono::nanoseconds deadline) = 0;
};

}  // namespace offaccel
