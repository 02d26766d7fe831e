#pragma once
#include "platform/Clock.h"

namespace offaccel {

// The system clock of Windows: timeGetTime for the 32-bit millisecond counter
// the trace is stamped with, the performance counter for line timing.
class Win32Clock : public Clock {
 public:
  Win32Clock();
  std::chrono::nanoseconds Now() override;
  uint32_t TickMs() override;
  void Sleep(uint32_t ms) override;
  // A relative wait in units of 100 ns (NtDelayExecution) to shortly before
  // the deadline, the rest spun on the performance counter.
  void PreciseWait(int32_t ms) override;
  void WaitUntil(std::chrono::nanoseconds deadline) override;

 private:
  long long frequency_ = 1;
};

}  // namespace offaccel
