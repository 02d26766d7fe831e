#pragma once
#include <sys/types.h>

#include <memory>

#include "platform/ThreadPriority.h"
#include "platform/posix/RealtimeKit.h"
#include "platform/posix/SchedulingCalls.h"

namespace offaccel {

// The calling thread's scheduling while it shapes line timing: the first
// grant of a ladder, then back to where it was; and a 1 ns timer slack.
// One object serves one thread: the one that calls Raise/Begin also calls
// Restore/End.
//
// The ladder, highest first:
//   SCHED_FIFO at kWantedPriority       root, or CAP_SYS_NICE
//   SCHED_FIFO at the RLIMIT_RTPRIO     a user given an rtprio limit
//   RealtimeKit MakeThreadRealtime      desktops: SCHED_RR up to its maximum
//   RealtimeKit MakeThreadHighPriority  desktops: its lowest nice level
//   nothing                             normal time sharing
class PosixThreadPriority : public ThreadPriority {
 public:
  // Below the kernel's own watchdog and migration threads (99), above
  // ordinary real-time work and threaded interrupt handlers (50).
  static constexpr int kWantedPriority = 80;

  // The running kernel and the system bus's RealtimeKit.
  PosixThreadPriority();
  // `highest` leaves out the rungs above it (the benchmark measures each).
  PosixThreadPriority(SchedulingCalls& calls, RealtimeKit& realtimeKit,
                      PriorityLevel highest = PriorityLevel::kRealTime);
  ~PosixThreadPriority() override;

  PriorityGrant RaiseTimeCritical() override;
  void RestoreNormal() override;
  void BeginFineTimer() override;
  void EndFineTimer() override;

 private:
  PriorityGrant Climb(pid_t tid);
  bool SetFifo(pid_t tid, int priority);
  bool FitRealtimeKitLimit(int64_t rtTimeUSecMax);

  std::unique_ptr<SchedulingCalls> ownCalls_;
  std::unique_ptr<RealtimeKit> ownRealtimeKit_;
  SchedulingCalls* calls_;
  RealtimeKit* realtimeKit_;
  PriorityLevel highest_ = PriorityLevel::kRealTime;

  PriorityGrant grant_;
  pid_t raisedTid_ = 0;
  int savedPolicy_ = 0;
  int savedPriority_ = 0;
  int savedNice_ = 0;
  bool slackSaved_ = false;
  long savedSlack_ = 0;
};

}  // namespace offaccel
