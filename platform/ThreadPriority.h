#pragma once
#include <functional>

#include "platform/PriorityGrant.h"

namespace offaccel {

// Scheduling of the calling (worker) thread while it shapes line timing.
class ThreadPriority {
 public:
  virtual ~ThreadPriority() = default;

  // Raise the calling thread as high as the system lets it, real-time
  // priority first. Says what was granted; when nothing was, the thread stays
  // at normal priority. Where the system has to be asked over a channel that
  // may be slow, the request is bounded, and `stopped` (may be empty) ends it
  // early: a stop does not wait for the answer.
  virtual PriorityGrant RaiseTimeCritical(const std::function<bool()>& stopped) = 0;
  // Back to where the thread was before the raise (a lowering, always allowed).
  virtual void RestoreNormal() = 0;
  // Finest timer resolution for this thread's waits, and back.
  virtual void BeginFineTimer() = 0;
  virtual void EndFineTimer() = 0;
};

}  // namespace offaccel
