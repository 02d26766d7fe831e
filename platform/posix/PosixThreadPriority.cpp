/*
 * Raises a thread to the best scheduling it can get and later puts it back. RaiseTimeCritical
 * saves the thread's policy, priority and nice level; Climb then tries SCHED_FIFO directly, next
 * at the priority RLIMIT_RTPRIO permits, and last asks the RealtimeKit broker. The broker's answer
 * stays in broker_, so a later raise repeats the granted request or skips a refused one.
 * RestoreNormal works from the saved values and does nothing without a grant. The timer slack pair
 * is independent of all this.
 */
#include "platform/posix/PosixThreadPriority.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "platform/posix/PosixSchedulingCalls.h"
#include "platform/posix/SdBusRealtimeKit.h"

namespace offaccel {

PosixThreadPriority::PosixThreadPriority()
    : ownCalls_(std::make_unique<PosixSchedulingCalls>()),
      ownRealtimeKit_(std::make_unique<SdBusRealtimeKit>()),
      calls_(ownCalls_.get()),
      realtimeKit_(ownRealtimeKit_.get()) {}

PosixThreadPriority::PosixThreadPriority(SchedulingCalls& calls, RealtimeKit& realtimeKit,
                                         PriorityLevel highest)
    : calls_(&calls), realtimeKit_(&realtimeKit), highest_(highest) {}

PosixThreadPriority::~PosixThreadPriority() = default;

PriorityGrant PosixThreadPriority::RaiseTimeCritical(const std::function<bool()>& stopped) {
  // A repeated raise must not reach the saves below: they would record the raised values as the
  // normal ones.
  if (grant_.Granted()) return grant_;
  const pid_t tid = calls_->ThreadId();
  if (calls_->GetScheduler(tid, savedPolicy_, savedPriority_) != 0) return {};
  if (calls_->GetNice(tid, savedNice_) != 0) return {};
  grant_ = Climb(tid, stopped);
  raisedTid_ = tid;
  return grant_;
}

PriorityGrant PosixThreadPriority::Climb(pid_t tid, const std::function<bool()>& stopped) {
  if (highest_ == PriorityLevel::kRealTime) {
    if (SetFifo(tid, kWantedPriority)) {
      return {PriorityLevel::kRealTime, "SCHED_FIFO " + std::to_string(kWantedPriority)};
    }
    // Without CAP_SYS_NICE a user may still hold a real-time limit
    // (RLIMIT_RTPRIO, e.g. from limits.d): use as much of it as there is.
    rlimit rtprio{};
    if (calls_->GetLimit(RLIMIT_RTPRIO, rtprio) == 0 && rtprio.rlim_cur >= 1) {
      // The minimum is taken in rlim_t before narrowing, so an RLIM_INFINITY limit gives
      // kWantedPriority and a limit of 1 gives 1.
      const int priority = static_cast<int>(std::min<rlim_t>(rtprio.rlim_cur, kWantedPriority));
      if (SetFifo(tid, priority)) {
        return {PriorityLevel::kRealTime,
                "SCHED_FIFO " + std::to_string(priority) + " (RLIMIT_RTPRIO)"};
      }
    }
  }
  if (highest_ == PriorityLevel::kNormal) return {};
  // One deadline, fixed here, is shared by the limit query and the requests that follow it, so
  // each does not start a fresh kBrokerTime.
  const RealtimeKit::Bound bound{std::chrono::steady_clock::now() + kBrokerTime, stopped};
  return AskBroker(static_cast<uint64_t>(tid), bound);
}

PriorityGrant PosixThreadPriority::AskBroker(uint64_t tid, const RealtimeKit::Bound& bound) {
  if (bound.Stopped()) return {};
  // Work on a copy, so that broker_ keeps its earlier answer when a stop interrupts the request.
  BrokerAnswer answer = broker_;
  switch (broker_.kind) {
    case BrokerAnswer::kRefused:
      return {};
    case BrokerAnswer::kUnasked:
      answer = Converse(tid, bound);
      break;
    case BrokerAnswer::kRealtime:
      if (!realtimeKit_->MakeThreadRealtime(tid, static_cast<uint32_t>(broker_.value), bound)) {
        answer = {BrokerAnswer::kRefused};
      }
      break;
    case BrokerAnswer::kHighPriority:
      if (!realtimeKit_->MakeThreadHighPriority(tid, broker_.value, bound)) {
        answer = {BrokerAnswer::kRefused};
      }
      break;
  }
  // A stop cut the conversation short: that is no answer of the broker's.
  if (answer.kind != BrokerAnswer::kRefused || !bound.Stopped()) broker_ = answer;
  switch (answer.kind) {
    case BrokerAnswer::kRealtime:
      return {PriorityLevel::kRealTime, "RealtimeKit SCHED_RR " + std::to_string(answer.value)};
    case BrokerAnswer::kHighPriority:
      return {PriorityLevel::kRaised, "RealtimeKit nice " + std::to_string(answer.value)};
    default:
      return {};
  }
}

PosixThreadPriority::BrokerAnswer PosixThreadPriority::Converse(uint64_t tid,
                                                                const RealtimeKit::Bound& bound) {
  const std::optional<RealtimeKit::Limits> limits = realtimeKit_->ReadLimits(bound);
  if (!limits) return {BrokerAnswer::kRefused};
  // The order of the conditions matters: FitRealtimeKitLimit changes the process for good, so it
  // runs only once real time is both wanted and offered, yet before the request that depends on
  // it.
  if (highest_ == PriorityLevel::kRealTime && limits->maxRealtimePriority >= 1 &&
      FitRealtimeKitLimit(limits->rtTimeUSecMax)) {
    const int priority = std::min(limits->maxRealtimePriority, kWantedPriority);
    if (realtimeKit_->MakeThreadRealtime(tid, static_cast<uint32_t>(priority), bound)) {
      return {BrokerAnswer::kRealtime, priority};
    }
  }
  // A lower nice number is the stronger one, so ask only for an improvement: with a minimum of
  // -15, a thread at 0 asks and a thread at -20 does not.
  if (limits->minNiceLevel < savedNice_ &&
      realtimeKit_->MakeThreadHighPriority(tid, limits->minNiceLevel, bound)) {
    return {BrokerAnswer::kHighPriority, limits->minNiceLevel};
  }
  return {BrokerAnswer::kRefused};
}

bool PosixThreadPriority::SetFifo(pid_t tid, int priority) {
  // Keep the reset-on-fork flag the thread may carry: only CAP_SYS_NICE may
  // clear it.
  const int flag = savedPolicy_ & SCHED_RESET_ON_FORK;
  return calls_->SetScheduler(tid, SCHED_FIFO | flag, priority) == 0;
}

bool PosixThreadPriority::FitRealtimeKitLimit(int64_t rtTimeUSecMax) {
  // RealtimeKit only grants a process whose hard RLIMIT_RTTIME keeps a
  // runaway real-time thread from hogging a core. Lowered for good: an
  // ordinary process cannot raise a hard limit again. A wake-up never runs
  // that long without sleeping.
  if (rtTimeUSecMax <= 0) return false;
  rlimit limit{};
  if (calls_->GetLimit(RLIMIT_RTTIME, limit) != 0) return false;
  const auto most = static_cast<rlim_t>(rtTimeUSecMax);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most) return true;
  // The soft limit may not exceed the hard one, so it comes down too. With a maximum of 200000, an
  // unlimited pair becomes 200000 for both, while a soft limit of 50000 stays.
  const rlimit lowered{std::min(limit.rlim_cur, most), most};
  return calls_->SetLimit(RLIMIT_RTTIME, lowered) == 0;
}

void PosixThreadPriority::RestoreNormal() {
  if (!grant_.Granted()) return;
  // Cleared before the calls that can fail, so the next raise saves the thread's state afresh
  // instead of returning an old grant.
  grant_ = {};
  int policy = 0;
  int priority = 0;
  if (calls_->GetScheduler(raisedTid_, policy, priority) != 0) return;
  // The flag is split off so that a difference in it alone does not count as a changed policy; the
  // present flag is then carried into the restored policy.
  const int flag = policy & SCHED_RESET_ON_FORK;
  const int saved = savedPolicy_ & ~SCHED_RESET_ON_FORK;
  if ((policy & ~SCHED_RESET_ON_FORK) != saved || priority != savedPriority_) {
    // Leaving a real-time policy is always allowed; the flag RealtimeKit set
    // stays, as only CAP_SYS_NICE may clear it.
    calls_->SetScheduler(raisedTid_, saved | flag, savedPriority_);
  }
  int nice = 0;
  if (calls_->GetNice(raisedTid_, nice) == 0 && nice < savedNice_) {
    calls_->SetNice(raisedTid_, savedNice_);  // a higher nice level: always allowed
  }
}

void PosixThreadPriority::BeginFineTimer() {
  // A second begin must not save the already lowered slack as the value to return to.
  if (slackSaved_) return;
  const int current = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (current < 0) return;
  // Slack is in nanoseconds; 1 is the smallest setting, as 0 would select the thread's default
  // instead.
  if (prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) return;
  savedSlack_ = current;
  slackSaved_ = true;
}

// Timer slack belongs to the calling thread, so the thread that began the fine timer must also end
// it.
void PosixThreadPriority::EndFineTimer() {
  if (!slackSaved_) return;
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(savedSlack_), 0, 0, 0);
  slackSaved_ = false;
}

}  // namespace offaccel
