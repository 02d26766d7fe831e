#pragma once
#include <chrono>

#include "platform/Clock.h"
#include "platform/PriorityGrant.h"

namespace offaccel {

// How long before a line-shaping deadline the sleep ends and the spin begins,
// by what the thread was granted. Spinning pays only where the scheduler
// lets the spinning thread keep its core: at normal priority the spin is
// preempted and its tail becomes worse than a plain sleep's, so there the
// wait sleeps to the deadline itself (at 1 ns timer slack) and never spins.
constexpr std::chrono::nanoseconds SpinMargin(PriorityLevel level) {
  switch (level) {
    case PriorityLevel::kRealTime:
      return std::chrono::microseconds(500);
    case PriorityLevel::kRaised:
      return std::chrono::microseconds(500);
    case PriorityLevel::kNormal:
      break;
  }
  return std::chrono::nanoseconds::zero();
}

// Ends at `deadline`: sleeps on `clock` to the deadline less the margin, then
// spins on the clock, calling `relax` each turn, until it is reached.
template <class Relax>
void WaitPrecisely(Clock& clock, std::chrono::nanoseconds deadline, PriorityLevel level,
                   Relax relax) {
  const std::chrono::nanoseconds margin = SpinMargin(level);
  clock.WaitUntil(deadline - margin);
  if (margin == std::chrono::nanoseconds::zero()) return;
  while (clock.Now() < deadline) relax();
}

}  // namespace offaccel
