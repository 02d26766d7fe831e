#pragma once
#include "platform/ThreadPriority.h"

namespace offaccel {

// SCHED_FIFO and a 1 ns timer slack for the calling thread while it shapes
// line timing; SCHED_OTHER and the previous slack afterwards.
class PosixThreadPriority : public ThreadPriority {
 public:
  bool RaiseTimeCritical() override;
  void RestoreNormal() override;
  void BeginFineTimer() override;
  void EndFineTimer() override;
};

}  // namespace offaccel
