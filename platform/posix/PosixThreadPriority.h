#pragma once
#include <sched.h>

#include "platform/ThreadPriority.h"

namespace offaccel {

// SCHED_FIFO and a 1 ns timer slack for the calling thread while it shapes
// line timing; the previous scheduling and slack afterwards. One object
// serves one thread: the one that calls Raise/Begin also calls Restore/End.
class PosixThreadPriority : public ThreadPriority {
 public:
  // Below the kernel's own watchdog and migration threads (99), above
  // ordinary real-time work and threaded interrupt handlers (50).
  static constexpr int kWantedPriority = 80;

  bool RaiseTimeCritical() override;
  void RestoreNormal() override;
  void BeginFineTimer() override;
  void EndFineTimer() override;

 private:
  bool raised_ = false;
  int savedPolicy_ = SCHED_OTHER;
  sched_param savedParam_{};
  bool slackSaved_ = false;
  long savedSlack_ = 0;
};

}  // namespace offaccel
