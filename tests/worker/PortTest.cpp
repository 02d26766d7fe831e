#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/posix/PosixSerialLine.h"
#endif
#include "support/FaultInjectingLine.h"
#include "support/WorkerRig.h"

namespace offaccel {
namespace {

using test::RigOptions;
using test::RigSettings;
using test::WorkerRig;
using Texts = std::vector<std::string>;

// A worker over a recording port with only tracing set up.
const RigOptions kTracingOnly{.settings = RigSettings::TracingOnly};

class Port : public testing::Test {
 protected:
  Port() {
    w.ctl.PortName = "ttyUSB0";
    w.ctl.Baud = 10400;
    w.ctl.Rto = 200;
    w.ctl.P4 = 10;
  }
  WorkerRig w{kTracingOnly};
};

TEST_F(Port, OpenConfiguresInOrderAndTraces) {
  w.worker.OpenPort();

  EXPECT_EQ(w.ctl.OsError.load(), 0);
  EXPECT_EQ(w.ctl.Phase.load(), phOpen);
  EXPECT_EQ(w.recording.Kinds(),
            (std::vector<LineCall>{LineCall::Open, LineCall::Purge, LineCall::Configure,
                                   LineCall::ReadRate, LineCall::Purge, LineCall::RaiseDtr}));
  const auto& calls = w.recording.Calls();
  EXPECT_EQ(calls[0].portName, "ttyUSB0");
  EXPECT_EQ(calls[1].flags, purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear);
  EXPECT_EQ(calls[2].baud, 10400);
  EXPECT_EQ(calls[4].flags, purgeTxClear | purgeRxClear);
  EXPECT_EQ(w.Trace(),
            (Texts{"Open ttyUSB0 Baud=10400 RTO=200 P4=10 DTR=ON", "Адаптер: неизвестен"}));

  w.worker.ClosePort();
  w.worker.ClosePort();  // a second close finds nothing open
  EXPECT_EQ(w.recording.Count(LineCall::Close), 1);
  EXPECT_EQ(w.ctl.Phase.load(), phIdle);
  EXPECT_EQ(w.Trace().back(), "Close ttyUSB0");
}

TEST_F(Port, RateTheDriverReportsReplacesBaud) {
  w.recording.SetReportedRate(10416);
  w.worker.OpenPort();
  EXPECT_EQ(w.ctl.Baud, 10416);
  // 0.15 % off the asked rate: well within what a UART takes, no complaint.
  EXPECT_EQ(w.Trace(),
            (Texts{"Open ttyUSB0 Baud=10416 RTO=200 P4=10 DTR=ON", "Адаптер: неизвестен"}));
  EXPECT_EQ(w.ctl.ForeignRate.load(), 0);
  w.worker.ClosePort();

  w.recording.ClearRecord();
  w.worker.OpenPort();  // the next attempt asks for the rate it got
  EXPECT_EQ(w.recording.Calls().at(2).baud, 10416);
}

TEST_F(Port, CorrectionsAddTheirLowSixteenBitsUnsigned) {
  w.ctl.RtoAdj = -1;         // 0xFFFFFFFF in dev.set
  w.ctl.P4Adj = 0x00010005;  // bit 16 and above do not count
  w.worker.OpenPort();
  EXPECT_EQ(w.Trace(),
            (Texts{"Open ttyUSB0 Baud=10400 RTO=65735 P4=15 DTR=ON", "Адаптер: неизвестен"}));
  EXPECT_EQ(w.worker.ProfileTimeouts(tmoExchange), (SerialTimeouts{65735, 15, 100, 5, 0}));
}

TEST_F(Port, FailureAtEachStepStopsThereAndClosesOnlyAnOpenedPort) {
  struct Step {
    LineCall kind;
    int number;
    int err;
  } steps[] = {
      {LineCall::Open, 1, ENOENT},    {LineCall::Purge, 1, EIO},   {LineCall::Configure, 1, EINVAL},
      {LineCall::ReadRate, 1, ENXIO}, {LineCall::Purge, 2, EBADF}, {LineCall::RaiseDtr, 1, EPERM},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << LineCallName(step.kind) << " #" << step.number);
    WorkerRig f(kTracingOnly);
    f.ctl.PortName = "ttyUSB0";
    f.ctl.Baud = 10400;
    f.recording.SetReportedRate(9600);
    f.recording.FailCall(step.kind, step.number, step.err);

    f.worker.OpenPort();
    EXPECT_EQ(f.ctl.OsError.load(), step.err);
    EXPECT_EQ(f.ctl.Phase.load(), phOpen);
    EXPECT_TRUE(f.Trace().empty());
    EXPECT_EQ(f.recording.Calls().back().kind, step.kind);  // nothing after the failed step
    // Baud is only replaced once the rate was read back.
    const bool rateRead =
        step.kind == LineCall::Purge ? step.number == 2 : step.kind == LineCall::RaiseDtr;
    EXPECT_EQ(f.ctl.Baud, rateRead ? 9600 : 10400);

    f.worker.ClosePort();
    EXPECT_EQ(f.recording.Count(LineCall::Close), step.kind == LineCall::Open ? 0 : 1);
    EXPECT_EQ(f.ctl.Phase.load(), phIdle);
    EXPECT_EQ(f.Trace(), (Texts{"Close ttyUSB0"}));
  }
}

TEST_F(Port, ProfilesAreHandedToTheLineAndKeptWhenRefused) {
  w.ctl.RtoAdj = 25;
  struct Case {
    TTimeoutProfile profile;
    SerialTimeouts expected;
  } cases[] = {
      {tmoExchange, {225, 15, 100, 5, 0}},
      {tmo5Baud, {70, 0, 400, 5, 0}},
      {tmoFastInit, {300, 15, 100, 5, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(w.worker.ApplyTimeouts(c.profile));
    EXPECT_EQ(w.worker.Timeouts, c.expected);
    EXPECT_EQ(w.recording.Timeouts(), c.expected);
  }
  EXPECT_EQ(w.ctl.OsError.load(), 0);

  w.recording.FailCall(LineCall::SetTimeouts, 4, EIO);
  EXPECT_FALSE(w.worker.ApplyTimeouts(tmo5Baud));
  EXPECT_EQ(w.ctl.OsError.load(), EIO);
  EXPECT_EQ(w.worker.Timeouts, (SerialTimeouts{70, 0, 400, 5, 0}));
  EXPECT_EQ(w.recording.Timeouts(), (SerialTimeouts{300, 15, 100, 5, 0}));
}

#ifndef _WIN32
// The real port on a pseudo-terminal, with a failure injected at its rate
// read-back on the first attempt (Windows: tests/win32 through a wine COM port).
TEST(PortOnPty, OpensAtTheKLineRateAndReportsFailures) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);

  PosixSerialLine posix;
  FaultInjectingLine line(posix);
  line.FailCall(LineCall::ReadRate, 1, EIO);
  WorkerRig w(kTracingOnly);
  COMLib worker(TWorkerPlatform{w.clock, line, w.priority, w.fileVersion});
  worker.Ctl = &w.ctl;
  worker.StartTick = w.clock.TickMs();
  w.ctl.PortName = str255(slave);
  w.ctl.Baud = 10400;
  w.ctl.Rto = 120;
  w.ctl.P4 = 10;

  worker.OpenPort();
  EXPECT_EQ(w.ctl.OsError.load(), EIO);
  EXPECT_TRUE(posix.IsOpen());
  worker.ClosePort();
  EXPECT_FALSE(posix.IsOpen());

  w.ctl.OsError = 0;
  worker.OpenPort();
  EXPECT_EQ(w.ctl.OsError.load(), 0);
  ASSERT_EQ(worker.LogLines.size(), 3u);
  EXPECT_EQ(worker.LogLines[1].substr(12), "Open " + slave + " Baud=10400 RTO=120 P4=10 DTR=ON");
  EXPECT_EQ(worker.LogLines[2].substr(12), "Адаптер: псевдотерминал");
  EXPECT_TRUE(worker.ApplyTimeouts(tmoExchange));
  worker.ClosePort();

  w.ctl.PortName = "ttyNoSuchAdapter99";
  worker.OpenPort();
  EXPECT_EQ(w.ctl.OsError.load(), ENOENT);
  worker.ClosePort();
  ::close(master);
}
#endif

// Which call failed, for automation mode to tell a port held by another
// program (its open failed) from one that failed in use (a pulled adapter):
// OpenError keeps the open's error, and an open that succeeds clears it.
TEST(PortOpenError, TellsAFailedOpenFromAFailureOnTheOpenPort) {
  constexpr int kHeld = 5;   // Windows' ERROR_ACCESS_DENIED
  constexpr int kGone = 31;  // ERROR_GEN_FAILURE
  RecordingLine inner;
  FaultInjectingLine line(inner);
  line.FailCall(LineCall::Open, 1, kHeld);
  line.FailCall(LineCall::Configure, 1, kGone);  // in the second attempt's opening
  WorkerRig w(kTracingOnly);
  COMLib worker(TWorkerPlatform{w.clock, line, w.priority, w.fileVersion});
  worker.Ctl = &w.ctl;
  w.ctl.PortName = "COM3";
  w.ctl.Baud = 10400;

  worker.OpenPort();
  EXPECT_EQ(w.ctl.OsError.load(), kHeld);
  EXPECT_EQ(w.ctl.OpenError.load(), kHeld);
  worker.ClosePort();

  w.ctl.OsError = 0;
  worker.OpenPort();
  EXPECT_EQ(w.ctl.OsError.load(), kGone);
  EXPECT_EQ(w.ctl.OpenError.load(), 0);
  worker.ClosePort();
}

// A pulled adapter: the read that reaches the count fails, so does the rest,
// and the port no longer opens.
TEST(FaultInjection, FailsTheChosenCallAndHangsUpAfterBytes) {
  RecordingLine inner;
  FaultInjectingLine line(inner);
  line.FailCall(LineCall::Purge, 2, EINTR);
  line.HangUpAfterBytes(5);
  inner.QueueRead({1, 2, 3});
  inner.QueueRead({4, 5, 6, 7});

  ASSERT_EQ(line.Open("ttyUSB0"), 0);
  EXPECT_EQ(line.Purge(purgeRxClear), 0);
  EXPECT_EQ(line.Purge(purgeRxClear), EINTR);
  EXPECT_EQ(inner.Count(LineCall::Purge), 1);  // the failed call never reached the port

  uint8_t buf[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(line.Read(buf, 16, got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(line.Read(buf, 16, got), EIO);
  EXPECT_EQ(got, 2u);  // the bytes up to the hang-up still arrive
  EXPECT_EQ(buf[1], 5);
  EXPECT_TRUE(line.HungUp());
  uint32_t written = 0;
  EXPECT_EQ(line.Write(buf, 1, written), EIO);
  EXPECT_EQ(line.Read(buf, 1, got), EIO);
  line.Close();
  EXPECT_EQ(line.Open("ttyUSB0"), ENOENT);
}

}  // namespace
}  // namespace offaccel
