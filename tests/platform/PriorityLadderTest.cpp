// The priority ladder against a kernel and a RealtimeKit played by fakes:
// each refusal leads to the next rung, the first grant is kept, the broker
// is only asked once the process's real-time budget fits its rule, and the
// thread is back where it was after every grant.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/posix/PosixThreadPriority.h"
#include "support/RowName.h"
#include "tests/platform/FakeScheduling.h"

namespace offaccel::test {
namespace {

constexpr rlim_t kRtTimeMax = 200000;

struct LadderCase {
  const char* name;
  bool capSysNice = false;
  rlim_t rtprio = 0;
  bool onBus = true;
  bool grantsRealtime = true;
  bool grantsHighPriority = true;
  bool refuseLimits = false;
  int32_t maxRealtimePriority = 20;
  PriorityLevel highest = PriorityLevel::kRealTime;
  // What the ladder must end with.
  PriorityLevel level = PriorityLevel::kNormal;
  std::string how = {};
  std::vector<std::string> requests = {};  // to RealtimeKit, in order
};

class PriorityLadder : public testing::TestWithParam<LadderCase> {};

const std::string kTid = std::to_string(FakeKernel::kTid);

INSTANTIATE_TEST_SUITE_P(
    Rungs, PriorityLadder,
    testing::Values(
        LadderCase{.name = "RootGetsFifo",
                   .capSysNice = true,
                   .level = PriorityLevel::kRealTime,
                   .how = "SCHED_FIFO 80"},
        LadderCase{.name = "RtprioLimitGivesFifoAtTheLimit",
                   .rtprio = 40,
                   .level = PriorityLevel::kRealTime,
                   .how = "SCHED_FIFO 40 (RLIMIT_RTPRIO)"},
        LadderCase{.name = "RealtimeKitGrantsRoundRobinAtItsMaximum",
                   .level = PriorityLevel::kRealTime,
                   .how = "RealtimeKit SCHED_RR 20",
                   .requests = {"realtime " + kTid + " 20"}},
        LadderCase{.name = "RealtimeKitMaximumAboveOursIsClamped",
                   .maxRealtimePriority = 95,
                   .level = PriorityLevel::kRealTime,
                   .how = "RealtimeKit SCHED_RR 80",
                   .requests = {"realtime " + kTid + " 80"}},
        LadderCase{.name = "RealtimeRefusedGivesHighPriority",
                   .grantsRealtime = false,
                   .level = PriorityLevel::kRaised,
                   .how = "RealtimeKit nice -15",
                   .requests = {"realtime " + kTid + " 20", "high " + kTid + " -15"}},
        LadderCase{.name = "BudgetThatCannotBeLoweredSkipsRealtime",
                   .refuseLimits = true,
                   .level = PriorityLevel::kRaised,
                   .how = "RealtimeKit nice -15",
                   .requests = {"high " + kTid + " -15"}},
        LadderCase{.name = "BrokerWithoutRealtimeSkipsIt",
                   .maxRealtimePriority = 0,
                   .level = PriorityLevel::kRaised,
                   .how = "RealtimeKit nice -15",
                   .requests = {"high " + kTid + " -15"}},
        LadderCase{.name = "EverythingRefusedStaysNormal",
                   .grantsRealtime = false,
                   .grantsHighPriority = false,
                   .level = PriorityLevel::kNormal,
                   .requests = {"realtime " + kTid + " 20", "high " + kTid + " -15"}},
        LadderCase{.name = "NoBusStaysNormal", .onBus = false, .level = PriorityLevel::kNormal},
        LadderCase{.name = "RaisedAtMostSkipsTheRealTimeRungs",
                   .capSysNice = true,
                   .highest = PriorityLevel::kRaised,
                   .level = PriorityLevel::kRaised,
                   .how = "RealtimeKit nice -15",
                   .requests = {"high " + kTid + " -15"}}),
    RowName());

TEST_P(PriorityLadder, TakesTheFirstGrantAndLeavesTheThreadWhereItWas) {
  const LadderCase& c = GetParam();
  FakeKernel kernel;
  kernel.capSysNice = c.capSysNice;
  kernel.rtprio = c.rtprio;
  kernel.refuseLimits = c.refuseLimits;
  FakeRealtimeKit realtimeKit(kernel);
  realtimeKit.onBus = c.onBus;
  realtimeKit.policyGrantsRealtime = c.grantsRealtime;
  realtimeKit.policyGrantsHighPriority = c.grantsHighPriority;
  realtimeKit.limits.maxRealtimePriority = c.maxRealtimePriority;
  PosixThreadPriority ladder(kernel, realtimeKit, c.highest);

  const PriorityGrant grant = ladder.RaiseTimeCritical({});
  EXPECT_EQ(grant.level, c.level);
  EXPECT_EQ(grant.how, c.how);
  EXPECT_EQ(realtimeKit.requests, c.requests);
  // The kernel agrees with what the ladder reports.
  const int policy = kernel.policy & ~SCHED_RESET_ON_FORK;
  const bool realTime = policy == SCHED_FIFO || policy == SCHED_RR;
  EXPECT_EQ(realTime, c.level == PriorityLevel::kRealTime);
  EXPECT_EQ(kernel.nice < 0, c.level == PriorityLevel::kRaised);
  // A second raise inside the frame keeps a grant without asking again.
  if (grant.Granted()) {
    EXPECT_EQ(ladder.RaiseTimeCritical({}).how, c.how);
    EXPECT_EQ(realtimeKit.requests.size(), c.requests.size());
  }

  ladder.RestoreNormal();
  EXPECT_EQ(kernel.policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
  EXPECT_EQ(kernel.priority, 0);
  EXPECT_EQ(kernel.nice, 0);
}

// RealtimeKit's answer is kept for the process: a refusal (or no bus, or no
// answer in time) is not asked again at the next wake-up, a grant is asked
// for again directly, as the thread was back at normal priority in between.
TEST(PriorityLadderBroker, AskedOncePerProcessAndTheAnswerKept) {
  const struct {
    const char* name;
    bool onBus = true;
    bool answers = true;  // false: no answer within the bound
    bool grantsRealtime = true;
    bool grantsHighPriority = true;
    std::vector<std::string> firstRequests;
    std::vector<std::string> secondRequests;
    PriorityLevel secondLevel;
  } cases[] = {
      {"refused",
       true,
       true,
       false,
       false,
       {"realtime " + kTid + " 20", "high " + kTid + " -15"},
       {},
       PriorityLevel::kNormal},
      {"no bus", false, true, true, true, {}, {}, PriorityLevel::kNormal},
      {"no answer", true, false, true, true, {}, {}, PriorityLevel::kNormal},
      {"real-time granted",
       true,
       true,
       true,
       true,
       {"realtime " + kTid + " 20"},
       {"realtime " + kTid + " 20"},
       PriorityLevel::kRealTime},
      {"nice granted",
       true,
       true,
       false,
       true,
       {"realtime " + kTid + " 20", "high " + kTid + " -15"},
       {"high " + kTid + " -15"},
       PriorityLevel::kRaised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    FakeRealtimeKit realtimeKit(kernel);
    realtimeKit.onBus = c.onBus;
    realtimeKit.policyGrantsRealtime = c.grantsRealtime;
    realtimeKit.policyGrantsHighPriority = c.grantsHighPriority;
    if (!c.answers) realtimeKit.answers = [](const RealtimeKit::Bound&) { return false; };
    PosixThreadPriority ladder(kernel, realtimeKit);

    ladder.RaiseTimeCritical({});
    ladder.RestoreNormal();
    EXPECT_EQ(realtimeKit.requests, c.firstRequests);
    realtimeKit.requests.clear();

    EXPECT_EQ(ladder.RaiseTimeCritical({}).level, c.secondLevel);
    ladder.RestoreNormal();
    EXPECT_EQ(realtimeKit.requests, c.secondRequests);
    EXPECT_EQ(realtimeKit.limitsRead, 1);
    EXPECT_EQ(kernel.policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    EXPECT_EQ(kernel.nice, 0);
  }
}

// One bound for the whole conversation: every request of it ends when the
// first began plus a second, not a second each.
TEST(PriorityLadderBroker, OneBoundOfASecondForTheWholeConversation) {
  FakeKernel kernel;
  FakeRealtimeKit realtimeKit(kernel);
  realtimeKit.policyGrantsRealtime = false;
  std::vector<std::chrono::steady_clock::time_point> ends;
  realtimeKit.answers = [&ends](const RealtimeKit::Bound& bound) {
    ends.push_back(bound.end);
    return true;
  };
  PosixThreadPriority ladder(kernel, realtimeKit);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(ladder.RaiseTimeCritical({}).level, PriorityLevel::kRaised);
  ASSERT_EQ(ends.size(), 3u);  // limits, real-time refused, nice granted
  for (const auto end : ends) EXPECT_EQ(end, ends.front());
  EXPECT_GE(ends.front(), asked + PosixThreadPriority::kBrokerTime);
  EXPECT_LE(ends.front(), std::chrono::steady_clock::now() + PosixThreadPriority::kBrokerTime);
  ladder.RestoreNormal();
}

// A stop cuts the conversation short: that is no answer, so it is not kept.
TEST(PriorityLadderBroker, AStopIsNoAnswerAndNotKept) {
  FakeKernel kernel;
  FakeRealtimeKit realtimeKit(kernel);
  bool stop = false;
  // The stop comes while the limits are being read; the bus gives up.
  realtimeKit.answers = [&stop](const RealtimeKit::Bound& bound) {
    stop = true;
    return !bound.Stopped();
  };
  PosixThreadPriority ladder(kernel, realtimeKit);
  EXPECT_EQ(ladder.RaiseTimeCritical([&stop] { return stop; }).level, PriorityLevel::kNormal);
  ladder.RestoreNormal();
  EXPECT_TRUE(realtimeKit.requests.empty());
  // Already stopped: the broker is not even asked.
  EXPECT_EQ(ladder.RaiseTimeCritical([] { return true; }).level, PriorityLevel::kNormal);
  EXPECT_EQ(realtimeKit.limitsRead, 1);

  realtimeKit.answers = nullptr;
  EXPECT_EQ(ladder.RaiseTimeCritical({}).how, "RealtimeKit SCHED_RR 20");
  EXPECT_EQ(realtimeKit.limitsRead, 2);
  ladder.RestoreNormal();
}

// The broker refuses a process whose hard RLIMIT_RTTIME exceeds its maximum,
// so the ladder lowers it first; a budget already within it stays.
TEST(PriorityLadderBudget, LoweredToTheBrokersMaximumBeforeAsking) {
  const struct {
    const char* name;
    rlimit before;
    rlimit after;
  } cases[] = {
      {"unlimited", {RLIM_INFINITY, RLIM_INFINITY}, {kRtTimeMax, kRtTimeMax}},
      {"soft below the maximum", {50000, RLIM_INFINITY}, {50000, kRtTimeMax}},
      {"already within", {10000, 100000}, {10000, 100000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    kernel.rttime = c.before;
    FakeRealtimeKit realtimeKit(kernel);
    PosixThreadPriority ladder(kernel, realtimeKit);
    EXPECT_EQ(ladder.RaiseTimeCritical({}).level, PriorityLevel::kRealTime);
    EXPECT_EQ(kernel.rttime.rlim_cur, c.after.rlim_cur);
    EXPECT_EQ(kernel.rttime.rlim_max, c.after.rlim_max);
    ladder.RestoreNormal();
  }
}

// Leaving RealtimeKit's round robin: the kernel keeps its reset-on-fork flag
// for an ordinary user, so the way back must carry it or be refused.
TEST(PriorityLadderRestore, KeepsTheResetOnForkFlagAndTheNiceLevelItFound) {
  FakeKernel kernel;
  kernel.nice = 5;  // started with nice 5: back to 5, not to 0
  FakeRealtimeKit realtimeKit(kernel);
  PosixThreadPriority ladder(kernel, realtimeKit);
  ASSERT_EQ(ladder.RaiseTimeCritical({}).level, PriorityLevel::kRealTime);
  ASSERT_EQ(kernel.policy, SCHED_RR | SCHED_RESET_ON_FORK);
  kernel.nice = -15;  // as if the broker had raised that too
  ladder.RestoreNormal();
  EXPECT_EQ(kernel.policy, SCHED_OTHER | SCHED_RESET_ON_FORK);
  EXPECT_EQ(kernel.priority, 0);
  EXPECT_EQ(kernel.nice, 5);
  // Without a grant there is nothing to give back: nothing changes.
  kernel.nice = 3;
  ladder.RestoreNormal();
  EXPECT_EQ(kernel.nice, 3);
}

}  // namespace
}  // namespace offaccel::test
