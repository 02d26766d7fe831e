#include "platform/posix/PosixClock.h"

#include <cerrno>
#include <ctime>

namespace offaccel {

namespace {

timespec ToTimespec(std::chrono::nanoseconds t) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(t.count() % 1'000'000'000);
  return ts;
}

}  // namespace

std::chrono::nanoseconds PosixClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

uint32_t PosixClock::TickMs() {
  // Truncated to 32 bits, it wraps like the system counter the trace expects.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
}

void PosixClock::Sleep(uint32_t ms) { WaitUntil(Now() + std::chrono::milliseconds(ms)); }

void PosixClock::PreciseWait(int32_t ms) {
  if (ms <= 0) return;
  WaitUntil(Now() + std::chrono::milliseconds(ms));
}

void PosixClock::WaitUntil(std::chrono::nanoseconds deadline) {
  const timespec ts = ToTimespec(deadline);
  // Absolute deadline: an interruption by a signal resumes without drift.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace offaccel
