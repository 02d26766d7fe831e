// The worker's scheduling while it shapes line timing, on a thread of its own
// so the test thread keeps its scheduling whatever happens.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/posix/PosixThreadPriority.h"

namespace offaccel {
namespace {

// From the kernel: the ladder sets the thread by its id, which glibc's cached
// pthread_getschedparam does not see.
int Policy() {
  return sched_getscheduler(0);
}

int Priority() {
  sched_param param{};
  sched_getparam(0, &param);
  return param.sched_priority;
}

long Slack() {
  return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

template <class Body>
void OnOwnThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(PosixThreadPriority, FineTimerSetsOneNanosecondAndRestoresTheSlack) {
  OnOwnThread([] {
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 123456UL, 0, 0, 0), 0);
    PosixThreadPriority priority;
    priority.BeginFineTimer();
    EXPECT_EQ(Slack(), 1);
    priority.BeginFineTimer();  // a second begin must not lose the saved slack
    priority.EndFineTimer();
    EXPECT_EQ(Slack(), 123456);
    priority.EndFineTimer();  // without a begin: nothing to restore
    EXPECT_EQ(Slack(), 123456);
  });
}

TEST(PosixThreadPriority, RaisedToFifoAndBackToWhereItWas) {
  OnOwnThread([] {
    ASSERT_EQ(Policy(), SCHED_OTHER);
    PosixThreadPriority priority;
    priority.RestoreNormal();  // not raised: nothing changes
    EXPECT_EQ(Policy(), SCHED_OTHER);
    const PriorityGrant grant = priority.RaiseTimeCritical({});
    if (grant.level != PriorityLevel::kRealTime) {
      EXPECT_EQ(Policy(), SCHED_OTHER);  // refused or only raised: time sharing
      priority.RestoreNormal();
      GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    int policy = Policy();
    // SCHED_FIFO by its own right, SCHED_RR (reset on fork) from RealtimeKit.
    EXPECT_TRUE((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO ||
                (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR)
        << policy;
    EXPECT_GT(Priority(), 0);
    priority.RestoreNormal();
    EXPECT_EQ(Policy() & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    EXPECT_EQ(Priority(), 0);
  });
}

// As an ordinary user without a real-time limit and without a bus to ask
// RealtimeKit on: 0 when refused and still normal. Runs in a child process,
// which may drop root for good.
int RaiseAsOrdinaryUser() {
  if (geteuid() == 0 && setuid(65534) != 0) return 2;
  const rlimit none{0, 0};
  setrlimit(RLIMIT_RTPRIO, &none);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/offaccel-no-bus", 1);
  PosixThreadPriority priority;
  const PriorityGrant grant = priority.RaiseTimeCritical({});
  priority.RestoreNormal();
  return !grant.Granted() && grant.how.empty() && Policy() == SCHED_OTHER ? 0 : 1;
}

TEST(PosixThreadPriorityDeathTest, RefusedForAnOrdinaryUser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(RaiseAsOrdinaryUser()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace offaccel
