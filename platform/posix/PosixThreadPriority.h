#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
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
//
// RealtimeKit is asked once per process, within one bound for the whole
// conversation: its answer is kept. A refusal (or no bus, or no answer in
// time) is never asked again; a grant is asked for again at each raise, as
// the thread went back to normal in between and only the broker may raise
// it, and a grant no longer given counts as a refusal from then on.
class PosixThreadPriority : public ThreadPriority {
 public:
  // Below the kernel's own watchdog and migration threads (99), above
  // ordinary real-time work and threaded interrupt handlers (50).
  static constexpr int kWantedPriority = 80;
  // The longest a conversation with RealtimeKit may hold a wake-up: its
  // policy service answers well within it on a busy desktop.
  static constexpr std::chrono::milliseconds kBrokerTime{1000};

  // The running kernel and the system bus's RealtimeKit.
  PosixThreadPriority();
  // `highest` leaves out the rungs above it (the benchmark measures each).
  PosixThreadPriority(SchedulingCalls& calls, RealtimeKit& realtimeKit,
                      PriorityLevel highest = PriorityLevel::kRealTime);
  ~PosixThreadPriority() override;

  PriorityGrant RaiseTimeCritical(const std::function<bool()>& stopped) override;
  void RestoreNormal() override;
  void BeginFineTimer() override;
  void EndFineTimer() override;

 private:
  // What RealtimeKit granted this process, or that it will not.
  struct BrokerAnswer {
    enum Kind { kUnasked, kRealtime, kHighPriority, kRefused } kind = kUnasked;
    int32_t value = 0;  // the priority or nice level granted
  };

  PriorityGrant Climb(pid_t tid, const std::function<bool()>& stopped);
  PriorityGrant AskBroker(uint64_t tid, const RealtimeKit::Bound& bound);
  BrokerAnswer Converse(uint64_t tid, const RealtimeKit::Bound& bound);
  bool SetFifo(pid_t tid, int priority);
  bool FitRealtimeKitLimit(int64_t rtTimeUSecMax);

  std::unique_ptr<SchedulingCalls> ownCalls_;
  std::unique_ptr<RealtimeKit> ownRealtimeKit_;
  SchedulingCalls* calls_;
  RealtimeKit* realtimeKit_;
  PriorityLevel highest_ = PriorityLevel::kRealTime;
  BrokerAnswer broker_;

  PriorityGrant grant_;
  pid_t raisedTid_ = 0;
  int savedPolicy_ = 0;
  int savedPriority_ = 0;
  int savedNice_ = 0;
  bool slackSaved_ = false;
  long savedSlack_ = 0;
};

}  // namespace offaccel
