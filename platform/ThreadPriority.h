#pragma once

namespace offaccel {

// Scheduling of the calling (worker) thread while it shapes line timing.
class ThreadPriority {
 public:
  virtual ~ThreadPriority() = default;

  // Raise the calling thread to the highest (real-time) priority. Returns
  // false when the system refuses; the thread then stays at normal priority.
  virtual bool RaiseTimeCritical() = 0;
  // Back to normal priority.
  virtual void RestoreNormal() = 0;
  // Finest timer resolution for this thread's waits, and back.
  virtual void BeginFineTimer() = 0;
  virtual void EndFineTimer() = 0;
};

}  // namespace offaccel
