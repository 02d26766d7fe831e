/*
 * Thin layer over the system calls for thread ids, scheduling policy, nice levels and resource
 * limits. Results come back through reference parameters, and the return value is 0 or the errno
 * of the failed call. Nothing is kept between calls.
 */
#include "platform/posix/PosixSchedulingCalls.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace offaccel {

pid_t PosixSchedulingCalls::ThreadId() {
  return ::gettid();
}

int PosixSchedulingCalls::GetScheduler(pid_t tid, int& policy, int& priority) {
  const int got = ::sched_getscheduler(tid);
  if (got < 0) return errno;
  sched_param param{};
  if (::sched_getparam(tid, &param) != 0) return errno;
  // Written only after both queries succeeded, so a failure leaves the caller's values untouched.
  // The policy can carry SCHED_RESET_ON_FORK as an extra bit, which callers must mask off before
  // comparing.
  policy = got;
  priority = param.sched_priority;
  return 0;
}

int PosixSchedulingCalls::SetScheduler(pid_t tid, int policy, int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return ::sched_setscheduler(tid, policy, &param) == 0 ? 0 : errno;
}

int PosixSchedulingCalls::GetNice(pid_t tid, int& nice) {
  // -1 is a valid nice level: only errno tells a failure.
  errno = 0;
  const int got = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (got == -1 && errno != 0) return errno;
  nice = got;
  return 0;
}

int PosixSchedulingCalls::SetNice(pid_t tid, int nice) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno;
}

int PosixSchedulingCalls::GetLimit(int resource, rlimit& limit) {
  return ::getrlimit(resource, &limit) == 0 ? 0 : errno;
}

int PosixSchedulingCalls::SetLimit(int resource, const rlimit& limit) {
  return ::setrlimit(resource, &limit) == 0 ? 0 : errno;
}

}  // namespace offaccel
