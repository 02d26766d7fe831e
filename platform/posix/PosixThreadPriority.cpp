#include "platform/posix/PosixThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace offaccel {

namespace {

int SetFifo(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

bool PosixThreadPriority::RaiseTimeCritical() {
  if (raised_) return true;
  if (pthread_getschedparam(pthread_self(), &savedPolicy_, &savedParam_) != 0) return false;

  const int highest = sched_get_priority_max(SCHED_FIFO);
  const int lowest = sched_get_priority_min(SCHED_FIFO);
  int err = SetFifo(std::clamp(kWantedPriority, lowest, highest));
  if (err == EPERM) {
    // Without CAP_SYS_NICE a user may still hold a real-time limit
    // (RLIMIT_RTPRIO, e.g. from limits.conf): use as much of it as there is.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur >= static_cast<rlim_t>(lowest)) {
      err = SetFifo(std::min(static_cast<int>(limit.rlim_cur), highest));
    }
  }
  raised_ = err == 0;
  return raised_;
}

void PosixThreadPriority::RestoreNormal() {
  if (!raised_) return;
  // Back to what the thread ran at before: SCHED_OTHER for the worker.
  pthread_setschedparam(pthread_self(), savedPolicy_, &savedParam_);
  raised_ = false;
}

void PosixThreadPriority::BeginFineTimer() {
  if (slackSaved_) return;
  const int current = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (current < 0) return;
  if (prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) return;
  savedSlack_ = current;
  slackSaved_ = true;
}

void PosixThreadPriority::EndFineTimer() {
  if (!slackSaved_) return;
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(savedSlack_), 0, 0, 0);
  slackSaved_ = false;
}

}  // namespace offaccel
