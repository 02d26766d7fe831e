#include "platform/win32/Win32Clock.h"

#include <windows.h>
// The multimedia timer needs the base types of <windows.h> first.
#include <mmsystem.h>

namespace offaccel {

namespace {

// How long before a line-shaping deadline the relative wait ends and the spin
// begins. With the 1 ms timer period of the timing frame a wait ends up to
// about one period late; two periods of spinning cover that.
constexpr std::chrono::microseconds kSpinMargin{2000};

using NtDelayExecutionFn = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

NtDelayExecutionFn LoadNtDelayExecution() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<NtDelayExecutionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
}

// Relative wait of `interval` (not alertable); at least one timer period.
void DelayRelative(std::chrono::nanoseconds interval) {
  static const NtDelayExecutionFn delay = LoadNtDelayExecution();
  if (interval <= std::chrono::nanoseconds::zero()) return;
  if (delay != nullptr) {
    LARGE_INTEGER units;
    units.QuadPart = -(interval.count() / 100);  // negative: relative, 100 ns units
    if (units.QuadPart < 0) delay(FALSE, &units);
    return;
  }
  ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(interval).count()));
}

inline void CpuRelax() {
  YieldProcessor();
}

}  // namespace

Win32Clock::Win32Clock() {
  LARGE_INTEGER f;
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

std::chrono::nanoseconds Win32Clock::Now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  // Split to stay within 64 bits at any frequency and uptime.
  const long long seconds = c.QuadPart / frequency_;
  const long long rest = c.QuadPart % frequency_;
  return std::chrono::seconds(seconds) +
         std::chrono::nanoseconds(rest * 1'000'000'000 / frequency_);
}

uint32_t Win32Clock::TickMs() {
  return timeGetTime();
}

void Win32Clock::Sleep(uint32_t ms) {
  ::Sleep(ms);
}

void Win32Clock::PreciseWait(int32_t ms) {
  if (ms <= 0) return;
  // The deadline is taken first, so time spent before the wait counts.
  WaitUntil(Now() + std::chrono::milliseconds(ms));
}

void Win32Clock::WaitUntil(std::chrono::nanoseconds deadline) {
  for (;;) {
    const auto left = deadline - Now();
    if (left <= kSpinMargin) break;
    DelayRelative(left - kSpinMargin);
  }
  while (Now() < deadline) CpuRelax();
}

}  // namespace offaccel
