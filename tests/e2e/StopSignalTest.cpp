// The built module in automation mode, stopped by a signal in the middle of a
// run: it ends as Exit would, within a bound, with the recalibrated "dev.set"
// and the whole trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/RowName.h"
#include "worker/Cp1251.h"

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PrintTo;

struct SignalCase {
  const char* name;
  int signal;
};

class StopSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(StopSignal, MidRunEndsAsExitWithItsFiles) {
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0"});
  // Corrupt corrections that the first echo-only pulse mends.
  const TDevSet corrupt{.TiniLAdj = 1000, .TiniHAdj = -100000, .RtoAdj = 7, .P4Adj = 9};
  dir.WriteFile("dev.set", DevSetBytes(corrupt));
  const std::string output = (dir.Root() / "module.out").string();

  const std::vector<std::string> argv =
      InPrivateNetwork({ModuleBinary(), "--headless", "SIM:noecu", "01", dir.Arg()});
  const pid_t pid = SpawnToFile(argv, output);

  // Mid-run: the second attempt has begun (ten attempts take about 7 s).
  const std::string secondAttempt = "Инициализация Fast\n";
  const auto wakeUps = [&] {
    const std::string out = ReadBytes(output);
    std::size_t count = 0;
    for (auto at = out.find(secondAttempt); at != std::string::npos;
         at = out.find(secondAttempt, at + 1))
      ++count;
    return count;
  };
  const auto deadline = Clock::now() + 20s;
  while (wakeUps() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GE(wakeUps(), 2u) << ReadBytes(output);
  ::kill(pid, GetParam().signal);
  const ProcessEnd end = WaitForEnd(pid, 10s);
  ASSERT_TRUE(end.ended) << "the module did not end within 10 s of the signal";
  EXPECT_LT(end.took, 3s);
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(WEXITSTATUS(end.status), 3) << ReadBytes(output);  // the ECU never answered

  // Recalibrated against the pulses really asked for: sane again, and the
  // two corrections the wake-up does not touch as they were.
  EXPECT_TRUE(DevSetRecalibrated(dir.ReadFile("dev.set"), corrupt, 0, 10));
  const std::string trace = ReadBytes(dir.TraceFile());
  EXPECT_NE(trace.find(Utf8ToCp1251(": Запись адаптаций таймингов\r\n")), std::string::npos);
  EXPECT_EQ(trace.size() >= 30 ? trace.substr(trace.size() - 28) : trace,
            Utf8ToCp1251(": Завершение работы модуля\r\n").substr(0, 28));
}

// A window-mode start-up message ("dev.ini" missing) that nobody closes:
// the signal ends it with the start-up error's status.
TEST_P(StopSignal, EndsAWindowStartupMessageWithTheStartupStatus) {
  DeviceDir dir;  // no "dev.ini"
  const std::string output = (dir.Root() / "module.out").string();
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                        "XDG_RUNTIME_DIR=" + dir.Root().string()};
  const pid_t pid =
      SpawnToFile(InPrivateNetwork({ModuleBinary(), "SIM", "01", dir.Arg()}), output, &env);
  std::this_thread::sleep_for(1500ms);  // the box is up (or its loop is about to run)
  ::kill(pid, GetParam().signal);
  const ProcessEnd end = WaitForEnd(pid, 10s);
  ASSERT_TRUE(end.ended) << "the message box ignored the signal";
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(WEXITSTATUS(end.status), 6) << ReadBytes(output);
  EXPECT_FALSE(std::filesystem::exists(dir.Dev() / "dev.set"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(SignalCase{"Hangup", SIGHUP},
                                         SignalCase{"Terminate", SIGTERM},
                                         SignalCase{"Interrupt", SIGINT}),
                         RowName());

}  // namespace
}  // namespace offaccel::test
