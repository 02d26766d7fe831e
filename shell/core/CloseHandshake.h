#pragma once
#include <functional>

#include "shell/core/WorkerWatch.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// The one way the module lets its worker go, whether the window closes or
// automation mode ends: CloseRequested, then Command := 0, then a wait that
// ends once the worker has stored cmdDone or no worker is left that could
// (none was made, it was never resumed, its thread died), then the join. It
// never hangs, and the worker writes "dev.set" and the trace before cmdDone.
class TCloseHandshake {
 public:
  // What runs between two looks at the worker while the close waits: the
  // window handles its messages there, so it stays responsive.
  using TBetweenLooks = std::function<void()>;

  explicit TCloseHandshake(TControlBlock& ctl, TWorkerWatch* watch = nullptr)
      : ctl_(ctl), watch_(watch) {}

  // Null: no worker was made, nothing to wait for.
  void SetWorkerWatch(TWorkerWatch* watch) { watch_ = watch; }

  // The whole handshake.
  void Run(const TBetweenLooks& betweenLooks = {});
  // The wait alone, for whoever must not go on before the worker has
  // answered a handshake already under way further up the stack.
  void WaitForWorker(const TBetweenLooks& betweenLooks = {}) const;
  // The worker stored cmdDone, or no worker is left to store it.
  bool WorkerAnswered() const;

 private:
  TControlBlock& ctl_;
  TWorkerWatch* watch_;
};

}  // namespace offaccel
