#include "platform/posix/PosixClock.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/PreciseWait.h"

namespace offaccel {

namespace {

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

// What the kernel gives the calling thread now: the wait spins by that, not
// by what was asked for.
PriorityLevel CallingThreadLevel() {
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  if (policy == SCHED_FIFO || policy == SCHED_RR) return PriorityLevel::kRealTime;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0 && nice < 0) return PriorityLevel::kRaised;
  return PriorityLevel::kNormal;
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
  // Under a grant, sleep to shortly before it and spin the rest: the kernel
  // wakes a thread some tens of microseconds late, more under load.
  WaitPrecisely(*this, deadline, CallingThreadLevel(), CpuRelax);
}

void PosixClock::WaitUntil(std::chrono::nanoseconds deadline) {
  const timespec ts = ToTimespec(deadline);
  // Absolute deadline: an interruption by a signal resumes without drift.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace offaccel
