// The built module's real port code against a peer that plays adapter and
// ECU on the master side of a pseudo-terminal at 10400 bit/s (PtyPeer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/PtyPeer.h"
#include "support/RowName.h"
#include "worker/Cp1251.h"

namespace offaccel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::PrintTo;

// Runs the module to its end, or for at most 90 s, leaves the exit code and output in `run` and
// returns the trace. A run without a trace returns an empty string, which passes a check that some
// text is absent, so callers need a check for present text as well.
std::string RunModule(const DeviceDir& dir, const std::string& port, ProcessResult& run) {
  run = RunProcess({ModuleBinary(), "--headless", port, "01", dir.Arg()},
                   {"XDG_RUNTIME_DIR=" + dir.Root().string()}, 90s);
  const std::filesystem::path trace = dir.TraceFile();
  return trace.empty() ? std::string() : ReadBytes(trace);
}

struct WakeUpCase {
  const char* name;
  const char* protoFlags;
  const char* wakeUpLine;
};
// Only the TEST_P below uses this fixture. The plain TESTs share the suite name but run once each,
// without a WakeUpCase.
class PtyPeerModule : public testing::TestWithParam<WakeUpCase> {};

TEST_P(PtyPeerModule, LearnsThroughTheRealPortCode) {
  PtyPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0", .protoFlags = GetParam().protoFlags});

  ProcessResult run;
  const std::string trace = RunModule(dir, peer.SlavePath(), run);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(trace.find("Open " + peer.SlavePath() + " Baud=10400 RTO=200 P4=10 DTR=ON\r\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(GetParam().wakeUpLine), std::string::npos) << trace;
  // An answer from 10 to F1 with two data bytes: 73 is the positive response to service 33 (33 +
  // 40 hex). The last byte is the sum of the others modulo 256: 82 + F1 + 10 + 73 + 04 = 1FA, so
  // FA.
  EXPECT_NE(trace.find("     RxD:82 F1 10 73 04 FA \r\n"), std::string::npos) << trace;
  // The test wrote no "dev.set" of its own, so the comparison starts from a default record.
  EXPECT_TRUE(DevSetRecalibrated(dir.ReadFile("dev.set"), {}));
}

INSTANTIATE_TEST_SUITE_P(WakeUps, PtyPeerModule,
                         testing::Values(WakeUpCase{"Fast", "09", ": Fast Init OK\r\n"},
                                         WakeUpCase{"FiveBaud", "05", ": 5Baud Init OK\r\n"}),
                         RowName());

TEST(PtyPeerModule, AdapterPulledOutMidExchangeEndsCleanly) {
  PtyPeer peer(0x32);
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0"});

  const auto started = Clock::now();
  ProcessResult run;
  const std::string trace = RunModule(dir, peer.SlavePath(), run);
  const auto took = Clock::now() - started;

  EXPECT_TRUE(peer.Dropped());
  ASSERT_FALSE(run.timedOut);
  // The read fails instead of hanging; the next attempts find no port.
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  // The texts of EIO and ENOENT: the first comes from the port that was open, the second from
  // opening a path whose pseudo-terminal is gone.
  EXPECT_NE(trace.find(": Input/output error\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(": No such file or directory\r\n"), std::string::npos) << trace;
  // The trace is Windows-1251. Searched for in UTF-8, the Cyrillic word could never match and this
  // check for absence would pass whatever was sent.
  EXPECT_EQ(trace.find("TxD(" + Utf8ToCp1251("Эхо") + "):82 10 F1 33"), std::string::npos);
  EXPECT_NE(trace.find(Utf8ToCp1251(": Завершение работы модуля\r\n")), std::string::npos);
  EXPECT_LT(took, 20s) << "the failed read must end at once, not by a time-out";
  EXPECT_TRUE(DevSetRecalibrated(dir.ReadFile("dev.set"), {}));
}

// An ECU that sends a byte every 30 ms keeps the exchange read going for its
// whole 48.1 s; a stop (the automation mode's Exit) must not wait for it,
// and what the cut read brought is no outcome.
TEST(PtyPeerModule, StopDuringATrickledLongReadClosesAtOnce) {
  PtyPeer peer(0, 0x31);
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0"});
  const std::string output = (dir.Root() / "module.out").string();
  const std::vector<std::string> argv =
      InPrivateNetwork({ModuleBinary(), "--headless", peer.SlavePath(), "01", dir.Arg()});
  const pid_t pid = SpawnToFile(argv, output);
  const auto deadline = Clock::now() + 20s;
  while (!peer.Trickled() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(peer.Trickled()) << ReadBytes(output);
  std::this_thread::sleep_for(500ms);  // well inside the read
  ::kill(pid, SIGTERM);
  const ProcessEnd end = WaitForEnd(pid, 60s);
  std::cout << "closed " << end.took.count() << " ms after the stop\n";
  EXPECT_LT(end.took, 2s);
  ASSERT_TRUE(end.ended && WIFEXITED(end.status));
  // The stop cut the only attempt short: no outcome, and no failure either.
  EXPECT_EQ(WEXITSTATUS(end.status), 11) << ReadBytes(output);
  EXPECT_NE(ReadBytes(output).find("Обучение остановлено до результата.\n"), std::string::npos);
  const std::string trace = ReadBytes(dir.TraceFile());
  EXPECT_NE(trace.find("TxD(" + Utf8ToCp1251("Эхо") + "):81 10 F1 82 04"), std::string::npos)
      << trace;  // the stop request still went out
  EXPECT_NE(trace.find(Utf8ToCp1251(": Завершение работы модуля\r\n")), std::string::npos);
  EXPECT_TRUE(DevSetRecalibrated(dir.ReadFile("dev.set"), {}));
}

}  // namespace
}  // namespace offaccel::test
