#include "platform/win32/Win32ThreadPriority.h"

#include <windows.h>
// The multimedia timer needs the base types of <windows.h> first.
#include <mmsystem.h>

#include "platform/win32/Win32PowerThrottling.h"

namespace offaccel {

PriorityGrant Win32ThreadPriority::RaiseTimeCritical(const std::function<bool()>& /*stopped*/) {
  if (!raised_) {
    raised_ = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
  }
  if (!raised_) return {};
  return {PriorityLevel::kRealTime, "THREAD_PRIORITY_TIME_CRITICAL"};
}

void Win32ThreadPriority::RestoreNormal() {
  if (!raised_) return;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  raised_ = false;
}

void Win32ThreadPriority::BeginFineTimer() {
  if (fineTimer_) return;
  // Once per process, before the first 1 ms period: without it Windows 11
  // may not keep the period while the window is hidden or covered.
  static const PowerThrottlingOptOut optOut = OptOutOfPowerThrottling();
  (void)optOut;
  fineTimer_ = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void Win32ThreadPriority::EndFineTimer() {
  if (!fineTimer_) return;
  timeEndPeriod(1);  // exactly one end per successful begin
  fineTimer_ = false;
}

}  // namespace offaccel
