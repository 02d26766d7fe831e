// A system that takes its time to answer the request for real-time priority
// (the desktop's broker behind a slow or hung bus): the wake-up waits for
// the answer only, a refusal changes nothing else, and a stop during the
// request ends the run before the line is touched.
#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/ScratchDir.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using test::PrintTo;

constexpr uint32_t kAnswerMs = 1000;

TEST(SlowGrant, ARefusalAfterASecondDelaysTheFirstPulseByThatSecondOnly) {
  WorkerRig rig(RigOptions::Learning());
  rig.priority.answerMs = kAnswerMs;
  rig.priority.refuseRaise = true;
  rig.Run();

  EXPECT_EQ(rig.ctl.Progress.load(), prAll);
  // The refusal is traced as ever, once per run.
  EXPECT_EQ(rig.Count("Приоритет реального времени недоступен"), 1);
  ASSERT_FALSE(rig.priority.Calls().empty());
  ASSERT_FALSE(rig.sim.LineChanges().empty());
  // The answer, then the line released for 350 ms: the pulse follows at once.
  const nanoseconds raised = rig.priority.Calls().front().at;
  const nanoseconds firstEdge = rig.sim.LineChanges().front().at;
  EXPECT_GE(firstEdge - raised, 1350ms);
  EXPECT_LE(firstEdge - raised, 1400ms);
}

struct StopCase {
  const char* name;
  uint8_t protoFlags;
};
class StopWhileAskingForPriority : public testing::TestWithParam<StopCase> {};

TEST_P(StopWhileAskingForPriority, EndsTheRunAtOnceWithoutAWakeUp) {
  RigOptions options = RigOptions::Learning();
  options.hostTree = true;
  WorkerRig rig(options);
  rig.ctl.ProtoFlags = GetParam().protoFlags;
  rig.priority.answerMs = kAnswerMs;
  rig.clock.At(100ms, [&] { rig.ctl.SetCommandBits(cmdRun); });
  const nanoseconds closeAt = 600ms;  // the request began shortly after the start
  rig.CloseAt(closeAt);

  rig.worker.Execute();

  ASSERT_FALSE(rig.priority.Calls().empty());
  ASSERT_LT(rig.priority.Calls().front().at, closeAt);
  EXPECT_EQ(rig.ctl.Command, cmdDone);
  // Seen within one look at the stop, and the rest of the end is quick.
  EXPECT_LE(rig.clock.Now() - closeAt, 60ms);
  // Nothing went out on the line: no break, no byte, not even the stop frame.
  EXPECT_TRUE(rig.sim.LineChanges().empty());
  EXPECT_TRUE(rig.WrittenToSim().empty());
  EXPECT_FALSE(rig.sim.IsOpen());
  EXPECT_FALSE(rig.priority.Raised());
  EXPECT_FALSE(rig.priority.FineTimer());
  // Only one raise: a second wake-up of the attempt does not ask again.
  EXPECT_EQ(rig.priority.Names(), (std::vector<std::string>{"raise", "restore"}));
  // No grant was decided, so none is traced; the end is as ever.
  EXPECT_EQ(rig.Count("Приоритет реального времени недоступен"), 0);
  EXPECT_EQ(rig.Count("Close SIM"), 1);
  EXPECT_EQ(rig.Count("Завершение работы модуля"), 1);
  EXPECT_EQ(ScratchDir::ReadBytes(rig.DevSetPath()).size(), 16u);
}

INSTANTIATE_TEST_SUITE_P(
    WakeUps, StopWhileAskingForPriority,
    testing::Values(StopCase{"Fast", pfAddress | pfFast}, StopCase{"FiveBaud", pfAddress | pf5Baud},
                    StopCase{"FiveBaudThenFast", pfAddress | pf5Baud | pfFast}),
    RowName());

}  // namespace
}  // namespace offaccel::test
