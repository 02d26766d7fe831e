#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ScratchDir.h"
#include "worker/DevSetFile.h"

namespace offaccel {
namespace {

using test::ScratchDir;

// A writer killed at any moment leaves "dev.set" as the old or the new 16
// bytes, never short or mixed; no temporary survives the next good write.
TEST(DevSetCrashSafety, KilledWriterLeavesOldOrNewFile) {
  ScratchDir dir;
  const std::string path = dir.File("dev.set");
  // Round r writes {r, k, -k, ~k} for k = 1, 2, ...: a mix of two writes
  // cannot pass for one.
  const auto writtenIn = [](int round, const TDevSet& v) {
    return v.TiniLAdj == round && v.TiniHAdj >= 1 && v.RtoAdj == -v.TiniHAdj &&
           v.P4Adj == ~v.TiniHAdj;
  };
  TDevSet before = {-1, 0, 0, 0};
  std::string error;
  ASSERT_TRUE(WriteDevSet(path, before, error)) << error;

  std::mt19937 random(20240305);
  std::uniform_int_distribution<int> delayUs(0, 12000);
  int replaced = 0, temporariesLeft = 0;
  constexpr int kKills = 200;
  for (int round = 0; round < kKills; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int32_t k = 1;; ++k) {
        std::string ignored;
        WriteDevSet(path, {round, k, -k, ~k}, ignored);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto bytes = ScratchDir::ReadBytes(path);
    ASSERT_EQ(bytes.size(), kDevSetSize) << "round " << round;
    TDevSet now;
    ASSERT_TRUE(DecodeDevSet(bytes, now));
    ASSERT_TRUE(now == before || writtenIn(round, now)) << "round " << round;
    if (!(now == before)) ++replaced;
    if (ScratchDir::Entries(dir.Path()).size() > 1) ++temporariesLeft;
    before = now;
  }
  // The kills hit both before and after the writer's renames.
  EXPECT_GT(replaced, 0);
  EXPECT_LT(replaced, kKills);
  std::printf("%d kills: file replaced in %d rounds, temporary left by %d\n", kKills, replaced,
              temporariesLeft);

  const TDevSet first = {25, -2, -1, 10};
  ASSERT_TRUE(WriteDevSet(path, first, error)) << error;
  EXPECT_EQ(ScratchDir::Entries(dir.Path()), std::vector<std::string>{"dev.set"});
  EXPECT_EQ(test::ReadBytes(path), test::DevSetBytes(first));
}

}  // namespace
}  // namespace offaccel
