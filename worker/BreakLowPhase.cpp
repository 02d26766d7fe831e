#include "worker/BreakLowPhase.h"

namespace offaccel {

uint32_t WholeMs(std::chrono::nanoseconds span) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

BreakLowPhase MakeBreakLowPhase(SerialLine& line, Clock& clock, int32_t lowMs) {
  BreakLowPhase phase;
  // The calls' results make no error of the attempt, but they are evidence.
  phase.setError = line.SetBreak();
  phase.fell = clock.Now();
  phase.clearDue = phase.fell + std::chrono::milliseconds(lowMs);
  clock.WaitUntil(phase.clearDue);
  phase.clearCalled = clock.Now();
  phase.clearError = line.ClearBreak();
  phase.rose = clock.Now();
  return phase;
}

}  // namespace offaccel
