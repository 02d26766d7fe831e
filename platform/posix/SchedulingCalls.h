#pragma once
#include <sys/resource.h>
#include <sys/types.h>

namespace offaccel {

// The kernel's scheduling calls the priority ladder makes, on kernel thread
// ids. Each returns 0 or the errno value, so that a test can play a kernel
// that refuses. A policy may carry SCHED_RESET_ON_FORK.
class SchedulingCalls {
 public:
  virtual ~SchedulingCalls() = default;

  virtual pid_t ThreadId() = 0;
  virtual int GetScheduler(pid_t tid, int& policy, int& priority) = 0;
  virtual int SetScheduler(pid_t tid, int policy, int priority) = 0;
  virtual int GetNice(pid_t tid, int& nice) = 0;
  virtual int SetNice(pid_t tid, int nice) = 0;
  virtual int GetLimit(int resource, rlimit& limit) = 0;
  virtual int SetLimit(int resource, const rlimit& limit) = 0;
};

}  // namespace offaccel
