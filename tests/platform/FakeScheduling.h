#pragma once
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/RealtimeKit.h"
#include "platform/posix/SchedulingCalls.h"

namespace offaccel::test {

// One thread as the kernel keeps it, with the kernel's rules for a user
// without CAP_SYS_NICE: real-time only up to RLIMIT_RTPRIO, a lower nice
// level only with the capability, the reset-on-fork flag kept once set.
class FakeKernel : public SchedulingCalls {
 public:
  static constexpr pid_t kTid = 4242;

  bool capSysNice = false;
  rlim_t rtprio = 0;
  rlimit rttime{RLIM_INFINITY, RLIM_INFINITY};
  bool refuseLimits = false;  // setrlimit fails (a hardened sandbox)

  int policy = SCHED_OTHER;  // may carry SCHED_RESET_ON_FORK
  int priority = 0;
  int nice = 0;

  pid_t ThreadId() override { return kTid; }
  int GetScheduler(pid_t tid, int& p, int& prio) override {
    if (tid != kTid) return ESRCH;
    p = policy;
    prio = priority;
    return 0;
  }
  int SetScheduler(pid_t tid, int p, int prio) override {
    if (tid != kTid) return ESRCH;
    const int bare = p & ~SCHED_RESET_ON_FORK;
    const bool realTime = bare == SCHED_FIFO || bare == SCHED_RR;
    if (!capSysNice) {
      if (realTime && static_cast<rlim_t>(prio) > rtprio) return EPERM;
      if ((policy & SCHED_RESET_ON_FORK) != 0 && (p & SCHED_RESET_ON_FORK) == 0) return EPERM;
    }
    policy = p;
    priority = prio;
    return 0;
  }
  int GetNice(pid_t tid, int& n) override {
    if (tid != kTid) return ESRCH;
    n = nice;
    return 0;
  }
  int SetNice(pid_t tid, int n) override {
    if (tid != kTid) return ESRCH;
    if (n < nice && !capSysNice) return EACCES;
    nice = n;
    return 0;
  }
  int GetLimit(int resource, rlimit& limit) override {
    if (resource == RLIMIT_RTPRIO) {
      limit = {rtprio, rtprio};
    } else if (resource == RLIMIT_RTTIME) {
      limit = rttime;
    } else {
      return EINVAL;
    }
    return 0;
  }
  int SetLimit(int resource, const rlimit& limit) override {
    if (resource != RLIMIT_RTTIME || refuseLimits) return EPERM;
    const bool raisesHard = limit.rlim_max > rttime.rlim_max;
    if ((raisesHard && !capSysNice) || limit.rlim_cur > limit.rlim_max) return EPERM;
    rttime = limit;
    return 0;
  }
};

// RealtimeKit's answers, judged as the broker judges: it changes the thread
// through the kernel with its own rights, and only for a process whose hard
// RLIMIT_RTTIME is within its maximum. Records the requests.
class FakeRealtimeKit : public RealtimeKit {
 public:
  explicit FakeRealtimeKit(FakeKernel& kernel) : kernel_(kernel) {}

  bool onBus = true;
  Limits limits{20, -15, 200000};
  bool policyGrantsRealtime = true;
  bool policyGrantsHighPriority = true;
  std::vector<std::string> requests;
  int limitsRead = 0;
  // Set by the test: called at every request with the bound it came with;
  // false plays a bus that gave no answer within it.
  std::function<bool(const Bound&)> answers;

  std::optional<Limits> ReadLimits(const Bound& bound) override {
    ++limitsRead;
    if (!onBus || (answers && !answers(bound))) return std::nullopt;
    return limits;
  }
  bool MakeThreadRealtime(uint64_t tid, uint32_t priority, const Bound& bound) override {
    requests.push_back("realtime " + std::to_string(tid) + " " + std::to_string(priority));
    if (answers && !answers(bound)) return false;
    if (!policyGrantsRealtime || static_cast<int32_t>(priority) > limits.maxRealtimePriority)
      return false;
    if (kernel_.rttime.rlim_max == RLIM_INFINITY ||
        kernel_.rttime.rlim_max > static_cast<rlim_t>(limits.rtTimeUSecMax))
      return false;
    kernel_.policy = SCHED_RR | SCHED_RESET_ON_FORK;
    kernel_.priority = static_cast<int>(priority);
    return true;
  }
  bool MakeThreadHighPriority(uint64_t tid, int32_t nice, const Bound& bound) override {
    requests.push_back("high " + std::to_string(tid) + " " + std::to_string(nice));
    if (answers && !answers(bound)) return false;
    if (!policyGrantsHighPriority || nice < limits.minNiceLevel) return false;
    kernel_.nice = nice;
    return true;
  }

 private:
  FakeKernel& kernel_;
};

}  // namespace offaccel::test
