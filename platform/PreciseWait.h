#pragma once
#include <chrono>

#include "platform/Clock.h"
#include "platform/PriorityGrant.h"

namespace offaccel {

// How long before a line-shaping deadline the sleep ends and the spin begins,
// by what the thread was granted. Spinning pays only where the scheduler
// lets the spinning thread keep its core: at normal priority the spin is
// preempted and its tail becomes worse than a plain sleep's (25 ms waits:
// p99 620 us late against 218 us for a plain sleep), so there the wait
// sleeps to the deadline itself (at 1 ns timer slack) and never spins.
//
// The margin covers how late the sleep to the deadline wakes under a grant
// (bench_timing's "absolute" row, an ordinary user on a 2-core VM with the
// load average at 10-12): at RealtimeKit's SCHED_RR 20 it woke 72 us late in
// the median, 106 us at p90 and 511 us at p99, and with 500 us the precise
// wait ended 0.8 us late in the median, 1.1 us at p90 and 6 us at p99. The
// same margin serves the raised rung: at nice -15 on a quieter machine the
// spin's p99 was 0-14 us; under that load nothing at nice -15 held its
// tail (sleep alone p99 9.7 ms, with the spin 10.7 ms).
constexpr std::chrono::nanoseconds SpinMargin(PriorityLevel level) {
  switch (level) {
    case PriorityLevel::kRealTime:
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
