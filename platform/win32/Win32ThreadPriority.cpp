#include "platform/win32/Win32ThreadPriority.h"

#include <windows.h>
// The multimedia timer needs the base types of <windows.h> first.
#include <mmsystem.h>

namespace offaccel {

bool Win32ThreadPriority::RaiseTimeCritical() {
  if (raised_) return true;
  raised_ = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
  return raised_;
}

void Win32ThreadPriority::RestoreNormal() {
  if (!raised_) return;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  raised_ = false;
}

void Win32ThreadPriority::BeginFineTimer() {
  if (fineTimer_) return;
  fineTimer_ = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void Win32ThreadPriority::EndFineTimer() {
  if (!fineTimer_) return;
  timeEndPeriod(1);  // exactly one end per successful begin
  fineTimer_ = false;
}

}  // namespace offaccel
