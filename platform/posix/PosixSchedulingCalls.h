/*
 * Declares the kernel-backed implementation of the scheduling interface; it holds no state, and
 * its calls other than ThreadId return 0 or an errno value, never -1.
 */
#pragma once
#include "platform/posix/SchedulingCalls.h"

namespace offaccel {

// The scheduling calls of the running kernel.
class PosixSchedulingCalls : public SchedulingCalls {
 public:
  pid_t ThreadId() override;
  int GetScheduler(pid_t tid, int& policy, int& priority) override;
  int SetScheduler(pid_t tid, int policy, int priority) override;
  int GetNice(pid_t tid, int& nice) override;
  int SetNice(pid_t tid, int nice) override;
  int GetLimit(int resource, rlimit& limit) override;
  int SetLimit(int resource, const rlimit& limit) override;
};

}  // namespace offaccel
