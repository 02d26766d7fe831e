// The built module's real port code against a peer that plays adapter and
// ECU on the master side of a pseudo-terminal at 10400 bit/s (PtyPeer).
#include <gtest/gtest.h>

#include <chrono>

#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/PtyPeer.h"
#include "support/RowName.h"
#include "worker/Cp1251.h"

namespace offaccel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
void PrintTo(const WakeUpCase& row, std::ostream* os) {
  *os << row.name;
}

class PtyPeerModule : public testing::TestWithParam<WakeUpCase> {};

TEST_P(PtyPeerModule, LearnsThroughTheRealPortCode) {
  PtyPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni(std::string("10400\r\n100\r\n0\r\n10\r\n25\r\n25\r\n") + GetParam().protoFlags +
                  "\r\n10\r\nF1\r\n0010\r\n");

  ProcessResult run;
  const std::string trace = RunModule(dir, peer.SlavePath(), run);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(trace.find("Open " + peer.SlavePath() + " Baud=10400 RTO=200 P4=10 DTR=ON\r\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(GetParam().wakeUpLine), std::string::npos) << trace;
  EXPECT_NE(trace.find("     RxD:82 F1 10 73 04 FA \r\n"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(WakeUps, PtyPeerModule,
                         testing::Values(WakeUpCase{"Fast", "09", ": Fast Init OK\r\n"},
                                         WakeUpCase{"FiveBaud", "05", ": 5Baud Init OK\r\n"}),
                         RowName());

TEST(PtyPeerModule, AdapterPulledOutMidExchangeEndsCleanly) {
  PtyPeer peer(0x32);
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni();

  const auto started = Clock::now();
  ProcessResult run;
  const std::string trace = RunModule(dir, peer.SlavePath(), run);
  const auto took = Clock::now() - started;

  EXPECT_TRUE(peer.Dropped());
  ASSERT_FALSE(run.timedOut);
  // The read fails instead of hanging; the next attempts find no port.
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_NE(trace.find(": Input/output error\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(": No such file or directory\r\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("TxD(" + Utf8ToCp1251("Эхо") + "):82 10 F1 33"), std::string::npos);
  EXPECT_NE(trace.find(Utf8ToCp1251(": Завершение работы модуля\r\n")), std::string::npos);
  EXPECT_LT(took, 20s) << "the failed read must end at once, not by a time-out";
  EXPECT_EQ(dir.ReadFile("dev.set").size(), 16u);
}

}  // namespace
}  // namespace offaccel::test
