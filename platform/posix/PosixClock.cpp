#include "platform/posix/PosixClock.h"

#include <cerrno>
#include <ctime>

namespace offaccel {

namespace {

// How long before a line-shaping deadline the sleep ends and the spin begins.
// bench_timing on a loaded two-core VM: at 1 ns timer slack an absolute sleep
// wakes 50-150 us late in the median and up to about 250 us at p90 (more without
// SCHED_FIFO). Half a millisecond of spinning per wait covers that with room
// and costs nothing worth counting during a wake-up.
constexpr std::chrono::microseconds kSpinMargin{500};

timespec ToTimespec(std::chrono::nanoseconds t) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(t.count() % 1'000'000'000);
  return ts;
}

// Tells the core the thread is spinning (saves power, yields to a sibling).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::chrono::nanoseconds PosixClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

uint32_t PosixClock::TickMs() {
  // Truncated to 32 bits, it wraps like the system counter the trace expects.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
}

void PosixClock::Sleep(uint32_t ms) {
  WaitUntil(Now() + std::chrono::milliseconds(ms));
}

void PosixClock::PreciseWait(int32_t ms) {
  if (ms <= 0) return;
  // The deadline is taken first, so time spent before the sleep counts.
  const auto deadline = Now() + std::chrono::milliseconds(ms);
  // Sleep to shortly before it: the kernel wakes a thread some tens of
  // microseconds late, more under load. The rest is spun on the clock.
  WaitUntil(deadline - kSpinMargin);
  while (Now() < deadline) {
    CpuRelax();
  }
}

void PosixClock::WaitUntil(std::chrono::nanoseconds deadline) {
  const timespec ts = ToTimespec(deadline);
  // Absolute deadline: an interruption by a signal resumes without drift.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace offaccel
