#pragma once
#include <atomic>

#include "shell/core/WorkerWatch.h"

namespace offaccel::test {

// A worker stand-in the test drives: it may be gone, or answer later.
class ScriptedWorkerWatch : public TWorkerWatch {
 public:
  bool WorkerGone() const override { return gone.load(); }
  void JoinWorker() override { ++joins; }
  std::atomic<bool> gone{false};
  int joins = 0;
};

}  // namespace offaccel::test
