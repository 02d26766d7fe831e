#pragma once

namespace offaccel {

// Tells the close whether anybody is still going to answer it.
class TWorkerWatch {
 public:
  virtual ~TWorkerWatch() = default;
  // True when no worker runs that could still store cmdDone: none was
  // created, it was never resumed, or its thread has ended.
  virtual bool WorkerGone() const = 0;
  // Waits for the worker thread to end; it has stored cmdDone or is gone.
  virtual void JoinWorker() = 0;
};

}  // namespace offaccel
