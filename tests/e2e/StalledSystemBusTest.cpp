// The built module as an ordinary user (no capability, no rtprio limit)
// whose system bus accepts and never answers, on the real clock: the learning
// run goes on at normal priority after a second, asks the bus once for the
// whole run, and a stop while it asks ends the module at once, before any
// wake-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/StalledSystemBus.h"
#include "worker/Cp1251.h"

extern char** environ;

namespace offaccel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The module started without the right to real-time scheduling, so that its
// ladder comes to the bus: as root, without CAP_SYS_NICE; anyone, with an
// rtprio limit of 0. Empty where the tools for that are missing.
std::vector<std::string> WithoutRealTimeRights(const std::vector<std::string>& module) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    if (!std::filesystem::exists("/usr/bin/setpriv")) return {};
    argv = {"/usr/bin/setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice"};
  }
  if (!std::filesystem::exists("/usr/bin/prlimit")) return {};
  argv.insert(argv.end(), {"/usr/bin/prlimit", "--rtprio=0:0"});
  argv.insert(argv.end(), module.begin(), module.end());
  return InPrivateNetwork(argv);
}

// The stamp (ms since the worker began) of the first trace line holding
// `text`; -1 when none does.
long FirstStamp(const std::string& trace, const std::string& text) {
  const std::size_t at = trace.find(text);
  if (at == std::string::npos) return -1;
  const std::size_t line = trace.rfind('\n', at);
  return std::stol(trace.substr(line == std::string::npos ? 0 : line + 1, 10));
}

TEST(StalledSystemBus, TheRunGoesOnAtNormalPriorityAndAsksOnce) {
  StalledSystemBus bus(StalledSystemBus::Stall::Silent);
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0"});
  const std::vector<std::string> argv =
      WithoutRealTimeRights({ModuleBinary(), "--headless", "SIM:noecu", "01", dir.Arg()});
  if (argv.empty()) GTEST_SKIP() << "no setpriv or prlimit to take the real-time rights away";

  const ProcessResult run = RunProcess(
      argv, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address(), "XDG_RUNTIME_DIR=" + dir.Root().string()},
      60s);

  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;  // ten attempts, the ECU never answered
  EXPECT_EQ(bus.Connections(), 1);
  const std::string trace = ReadBytes(dir.TraceFile());
  const std::string refused = Utf8ToCp1251("Приоритет реального времени недоступен\r\n");
  ASSERT_NE(trace.find(refused), std::string::npos) << trace;
  EXPECT_EQ(trace.find(refused), trace.rfind(refused));  // once per run
  // The first pulse: the second of asking, 350 ms of released line, and the start.
  const long firstPulse = FirstStamp(trace, "Fast Impulse");
  ASSERT_GE(firstPulse, 0);
  EXPECT_LE(firstPulse, 2500);
}

TEST(StalledSystemBus, AStopWhileAskingEndsTheModuleBeforeAnyWakeUp) {
  StalledSystemBus bus(StalledSystemBus::Stall::HalfAuthentication);
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0"});
  const TDevSet old{.TiniLAdj = 1, .TiniHAdj = 2};
  dir.WriteFile("dev.set", DevSetBytes(old));
  const std::vector<std::string> argv =
      WithoutRealTimeRights({ModuleBinary(), "--headless", "SIM", "01", dir.Arg()});
  if (argv.empty()) GTEST_SKIP() << "no setpriv or prlimit to take the real-time rights away";
  std::vector<std::string> env;
  for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address());
  env.push_back("XDG_RUNTIME_DIR=" + dir.Root().string());
  const std::string output = (dir.Root() / "module.out").string();

  const pid_t pid = SpawnToFile(argv, output, &env);
  const auto deadline = Clock::now() + 20s;
  while (bus.Connections() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(bus.Connections(), 1) << ReadBytes(output);
  std::this_thread::sleep_for(100ms);  // well inside the request's second
  ::kill(pid, SIGTERM);
  const ProcessEnd end = WaitForEnd(pid, 10s);

  ASSERT_TRUE(end.ended) << "the module did not end within 10 s of the stop";
  EXPECT_LE(end.took, 800ms);
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  const std::string trace = ReadBytes(dir.TraceFile());
  EXPECT_EQ(trace.find("Fast Impulse"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Close SIM"), std::string::npos) << trace;
  EXPECT_EQ(trace.substr(trace.size() - 28),
            Utf8ToCp1251(": Завершение работы модуля\r\n").substr(0, 28));
  EXPECT_EQ(dir.ReadFile("dev.set"), DevSetBytes(old));  // nothing learned, still written
}

}  // namespace
}  // namespace offaccel::test
