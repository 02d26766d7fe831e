#pragma once
#include "platform/ThreadPriority.h"

namespace offaccel {

// THREAD_PRIORITY_TIME_CRITICAL for the calling thread and a 1 ms system timer
// period (timeBeginPeriod) while it shapes line timing; normal afterwards. The
// process is opted out of power throttling before the first period, so the
// period holds whatever the window's state.
class Win32ThreadPriority : public ThreadPriority {
 public:
  // Instant: nothing to stop.
  PriorityGrant RaiseTimeCritical(const std::function<bool()>& stopped) override;
  void RestoreNormal() override;
  void BeginFineTimer() override;
  void EndFineTimer() override;

 private:
  bool raised_ = false;
  bool fineTimer_ = false;
};

}  // namespace offaccel
