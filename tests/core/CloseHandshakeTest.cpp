// The close handshake that both the window and automation mode run: it asks
// the worker to finish, waits only while a worker can still answer, and
// joins it once.
#include <gtest/gtest.h>

#include "shell/core/CloseHandshake.h"
#include "support/ScriptedWorkerWatch.h"

namespace offaccel {
namespace {

using test::ScriptedWorkerWatch;

TEST(CloseHandshake, WaitsOnlyWhileAWorkerCanStillAnswer) {
  enum class Worker { None, Gone, AnswersLater, DiesLater };
  const struct {
    const char* name;
    Worker worker;
    int looks;  // passes between looks at the worker before the close ends
    int16_t command;
  } cases[] = {
      {"no worker was made", Worker::None, 0, 0},
      {"never resumed or already dead", Worker::Gone, 0, 0},
      {"stores cmdDone at the third look", Worker::AnswersLater, 3, cmdDone},
      {"dies at the third look without cmdDone", Worker::DiesLater, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TControlBlock ctl;
    ctl.Command = static_cast<int16_t>(cmdAlive | cmdRun);
    ScriptedWorkerWatch watch;
    watch.gone = c.worker == Worker::Gone;
    TCloseHandshake handshake(ctl, c.worker == Worker::None ? nullptr : &watch);
    int looks = 0;
    handshake.Run([&] {
      // The worker is asked before the first look.
      EXPECT_TRUE(ctl.CloseRequested.load());
      EXPECT_EQ(ctl.Command.load(), 0);
      if (++looks < 3) return;
      if (c.worker == Worker::AnswersLater) ctl.Command.store(cmdDone);
      if (c.worker == Worker::DiesLater) watch.gone = true;
    });
    EXPECT_EQ(looks, c.looks);
    EXPECT_TRUE(ctl.CloseRequested.load());
    EXPECT_EQ(ctl.Command.load(), c.command);
    EXPECT_EQ(watch.joins, c.worker == Worker::None ? 0 : 1);
    EXPECT_TRUE(handshake.WorkerAnswered());
  }
}

}  // namespace
}  // namespace offaccel
