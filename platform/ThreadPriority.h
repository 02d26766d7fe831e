#pragma once
#include "platform/PriorityGrant.h"

namespace offaccel {

// Scheduling of the calling (worker) thread while it shapes line timing.
class ThreadPriority {
 public:
  virtual ~ThreadPriority() = default;

  // Raise the calling thread as high as the system lets it, real-time
  // priority first. Says what was granted; when nothing was, the thread stays
  // at normal priority.
  virtual PriorityGrant RaiseTimeCritical() = 0;
  // Back to where the thread was before the raise (a lowering, always allowed).
  virtual void RestoreNormal() = 0;
  // Finest timer resolution for this thread's waits, and back.
  virtual void BeginFineTimer() = 0;
  virtual void EndFineTimer() = 0;
};

}  // namespace offaccel
