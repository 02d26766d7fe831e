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

int Policy() {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  return policy;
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
    if (!priority.RaiseTimeCritical()) {
      EXPECT_EQ(Policy(), SCHED_OTHER);  // refused: stays normal
      GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_GT(param.sched_priority, 0);
    priority.RestoreNormal();
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(param.sched_priority, 0);
  });
}

// As an ordinary user without a real-time limit: 0 when refused and still
// normal. Runs in a child process, which may drop root for good.
int RaiseAsOrdinaryUser() {
  if (geteuid() == 0 && setuid(65534) != 0) return 2;
  const rlimit none{0, 0};
  setrlimit(RLIMIT_RTPRIO, &none);
  PosixThreadPriority priority;
  const bool raised = priority.RaiseTimeCritical();
  priority.RestoreNormal();
  return !raised && Policy() == SCHED_OTHER ? 0 : 1;
}

TEST(PosixThreadPriorityDeathTest, RefusedForAnOrdinaryUser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(RaiseAsOrdinaryUser()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace offaccel
