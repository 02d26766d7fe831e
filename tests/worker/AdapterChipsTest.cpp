// Learning runs through the chips of cheap cables, on the virtual clock
// against the simulated adapter and ECU: where the pulse's byte is missing
// or doubled, where the chip stretches every break, where it cannot run at
// the ECU's rate, where it holds received bytes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "shell/core/HeadlessRun.h"
#include "shell/core/StatusTexts.h"
#include "sim/NamedScenarios.h"
#include "sim/SimScenario.h"
#include "support/FailureOutcome.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct PulseBytesRow {
  const char* name;
  int pulseBytes;
  bool ecuPresent;
};
class EchoBehindPulseBytes : public testing::TestWithParam<PulseBytesRow> {};

// The echo is found behind none, one or two pulse bytes: the ECU's answer
// counts at the first attempt, and an echo alone still means "no ECU" and
// recalibrates the pulse, whatever the adapter made of the break.
TEST_P(EchoBehindPulseBytes, AnswersAndEchoAreTakenBehindIt) {
  const PulseBytesRow& row = GetParam();
  SimScenario scenario = NamedScenario("SIM").value();
  scenario.pulseBytes = row.pulseBytes;
  scenario.ecuPresent = row.ecuPresent;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.TiniHAdj = 0;
  rig.Run();

  EXPECT_EQ(rig.Count("TxD(Эхо):81 10 F1 81 03 "), row.ecuPresent ? 1 : 10);
  if (row.ecuPresent) {
    EXPECT_EQ(rig.Count("Close SIM"), 1);
    EXPECT_EQ(rig.Count("     RxD:83 F1 10 C1 EA 8F BE "), 1);
    EXPECT_EQ(rig.ctl.Progress, prAll);
  } else {
    EXPECT_EQ(rig.Count("ECU не отвечает"), 10);
    EXPECT_EQ(rig.Count("Device отсутствует"), 0);
    EXPECT_EQ(rig.ctl.LinkStatus, lsNoEcu);
    EXPECT_EQ(rig.ctl.TiniHAdj, 2);  // the adapter's 2 ms ahead of the first start bit
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, EchoBehindPulseBytes,
                         testing::Values(PulseBytesRow{"NoPulseByteAnswered", 0, true},
                                         PulseBytesRow{"OnePulseByteAnswered", 1, true},
                                         PulseBytesRow{"TwoPulseBytesAnswered", 2, true},
                                         PulseBytesRow{"NoPulseByteEchoOnly", 0, false},
                                         PulseBytesRow{"TwoPulseBytesEchoOnly", 2, false}),
                         RowName());

struct BadEchoRow {
  const char* name;
  SimScenario::Echo echo;
  std::string traced;  // what the trace names
};
class BadEcho : public testing::TestWithParam<BadEchoRow> {};

// An adapter that gives back other bytes than were sent, or the whole write
// twice, hides the ECU's answers behind them: each attempt ends with that
// fault, and the run's outcome names it rather than a bare failure.
TEST_P(BadEcho, EndsWithTheAdaptersFaultNamed) {
  const BadEchoRow& row = GetParam();
  SimScenario scenario = NamedScenario("SIM").value();
  scenario.echo = row.echo;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RetryPause = 0;
  rig.Run();

  EXPECT_EQ(rig.ctl.Progress, 0);
  EXPECT_EQ(rig.ctl.LinkStatus, lsBadEcho);
  EXPECT_EQ(rig.Count("Close SIM"), 10);
  EXPECT_GE(rig.Count(row.traced), 10);
  EXPECT_EQ(rig.Count("ECU не отвечает") + rig.Count("Device отсутствует"), 0);
  ExpectFailureNamed(rig.ctl, "Адаптер возвращает\r\nдругие байты, чем отправил модуль");
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, BadEcho,
    testing::Values(BadEchoRow{"Doubled", SimScenario::Echo::Doubled,
                               "Эхо: адаптер вернул отправленные байты дважды"},
                    BadEchoRow{"Partial", SimScenario::Echo::Partial,
                               "Эхо: адаптер вернул другие байты, чем отправлено: 81 F1 03 83 F1 "},
                    BadEchoRow{
                        "Wrong", SimScenario::Echo::Wrong,
                        "Эхо: адаптер вернул другие байты, чем отправлено: 80 11 F0 80 02 "}),
    RowName());

// A CH34x without a break register holds every break 196 ms: the first pulse
// misses, the port takes 360 bit/s, and the next pulse is a 0x00 byte at that
// rate, which the ECU answers.
TEST(AdapterChips, Ch340LearnsThroughTheByteAt360Baud) {
  WorkerRig rig(RigOptions::Learning(NamedScenario("SIM:ch340").value()));
  rig.Run();

  EXPECT_EQ(rig.ctl.Progress, prAll);
  EXPECT_EQ(rig.Count("Close SIM"), 2);
  EXPECT_EQ(rig.Count("Break TiniL=239ms, задано 25ms: снятие break длилось 214 мс; следующие "
                      "импульсы байтом 00 на 360 Baud"),
            1);
  EXPECT_EQ(rig.Count("Fast Impulse 00 на 360 Baud"), 1);
  // The stretched break taught nothing about the low time; the high time was learned.
  EXPECT_EQ(rig.ctl.TiniLAdj, 0);
  EXPECT_EQ(rig.ctl.TiniHAdj, 2);
  // On the line: the second pulse is the 0x00 byte, 25 ms low from its start bit.
  const std::vector<SimTimedByte>& written = rig.sim.Written();
  const auto zero = std::find_if(written.begin(), written.end(),
                                 [](const SimTimedByte& b) { return b.value == 0x00; });
  ASSERT_NE(zero, written.end());
  ASSERT_NE(zero + 1, written.end());
  EXPECT_EQ((zero + 1)->value, 0x81);  // StartCommunication follows
  const nanoseconds wakeUp = (zero + 1)->at - zero->at;
  EXPECT_GE(wakeUp, milliseconds(45));
  EXPECT_LE(wakeUp, milliseconds(55));
}

// A CP2102 runs at 14400 when asked for 10400: the ECU cannot read it, and
// the run ends after the first failed attempt with the rate as its reason.
TEST(AdapterChips, Cp210xEndsAfterItsFirstAttemptWithTheRateReason) {
  WorkerRig rig(RigOptions::Learning(NamedScenario("SIM:cp210x").value()));
  rig.Run();

  EXPECT_EQ(rig.Count("Close SIM"), 1);
  EXPECT_EQ(rig.Count("Open SIM Baud=14400 RTO=200 P4=10 DTR=ON"), 1);
  EXPECT_EQ(rig.Count("Baud=14400 вместо 10400 блока управления: этот адаптер не может работать "
                      "на его скорости"),
            1);
  EXPECT_EQ(rig.ctl.ForeignRate, 14400);
  EXPECT_EQ(rig.ctl.EcuRate, 10400);
  EXPECT_EQ(rig.ctl.Progress, 0);
  EXPECT_EQ(rig.ctl.LinkStatus, lsForeignRate);
  EXPECT_EQ(HeadlessExitCode(OutcomeFactsOf(rig.ctl)), exitFailed);
  EXPECT_FALSE(rig.ctl.RunRequested());
  EXPECT_TRUE(rig.Pauses().empty());
}

// A rate that is not the ECU's costs nothing where the ECU still answers.
TEST(AdapterChips, AForeignRateThatStillLearnsEndsAsUsual) {
  SimScenario scenario = NamedScenario("SIM").value();
  scenario.rateTable = {{10400, 10600}};  // 1.9 %: a UART still reads it
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.Run();
  EXPECT_EQ(rig.ctl.Progress, prAll);
  EXPECT_EQ(rig.ctl.ForeignRate, 0);
}

// The time from the ECU's KW2 to the tester's inverted KW2 in a 5-baud
// learning run through `scenario`, which must learn.
nanoseconds ReplyAfterKw2(const SimScenario& scenario) {
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.ProtoFlags = pfAddress | pf5Baud;
  rig.Run();
  EXPECT_EQ(rig.ctl.Progress, prAll);
  EXPECT_EQ(rig.Count("Close SIM"), 1);
  const auto& received = rig.sim.Received();
  const auto kw2 = std::find_if(received.begin(), received.end(), [](const SimReceivedByte& b) {
    return b.origin == SimByteOrigin::Ecu && b.value == 0x08;
  });
  EXPECT_NE(kw2, received.end());
  EXPECT_FALSE(rig.sim.Written().empty());
  if (kw2 == received.end() || rig.sim.Written().empty()) return nanoseconds(0);
  // KW1 and KW2 are both 0x08: the second one.
  return rig.sim.Written().front().at - (kw2 + 1)->at;
}

struct LatencyTimerRow {
  const char* name;
  const char* port;
  // The reply after KW2 later than through the plain FTDI by more than
  // `laterThan` and at most `atMost`.
  nanoseconds laterThan;
  nanoseconds atMost;
  const char* adapterLine;
};
class FtdiLatencyTimerLeftAt16 : public testing::TestWithParam<LatencyTimerRow> {};

// An FTDI whose latency timer was left at 16 ms. On Windows the timer stays
// and holds the ECU's key bytes back: the tester's inverted KW2 leaves up to
// 16 ms later than its 25 ms wait says, still within W4 (25 to 50 ms), so
// both wake-ups still work. On Linux the port's low-latency request brings
// the timer to 1 ms for the run: the reply is on time, and the trace names
// the lowered timer.
TEST_P(FtdiLatencyTimerLeftAt16, DelaysTheReplyAfterKw2OnlyWhereItStaysAndStillWakes) {
  const LatencyTimerRow& row = GetParam();
  const nanoseconds plain = ReplyAfterKw2(NamedScenario("SIM").value());
  const nanoseconds reply = ReplyAfterKw2(NamedScenario(row.port).value());
  EXPECT_EQ(plain, milliseconds(27));  // the 25 ms wait and the adapter's 2 ms
  EXPECT_GT(reply, plain + row.laterThan);
  EXPECT_LE(reply, plain + row.atMost);
  EXPECT_LE(reply, milliseconds(50));

  WorkerRig fast(RigOptions::Learning(NamedScenario(row.port).value()));
  fast.Run();
  EXPECT_EQ(fast.ctl.Progress, prAll);
  EXPECT_EQ(fast.Count("Close SIM"), 1);
  EXPECT_EQ(fast.Count(row.adapterLine), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, FtdiLatencyTimerLeftAt16,
    testing::Values(
        LatencyTimerRow{"Windows", "SIM:ftdi16-win", milliseconds(0), milliseconds(16),
                        "Адаптер: имитация FTDIBUS 0403:6001 FTDI FT232R USB UART latency 16ms"},
        LatencyTimerRow{"Linux", "SIM:ftdi16", milliseconds(-1), milliseconds(1),
                        "Адаптер: имитация ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms"}),
    RowName());

// A device may name itself anything: a carriage return before a success
// text, terminal controls, a name of 100 kB. The trace and what automation
// mode prints show each name escaped, as one line of at most 255
// characters, and the run ends as it would with any name.
TEST(AdapterChips, TheDevicesOwnNamesForgeNoLine) {
  const std::string success = "Обучение 3102 проведено успешно.";
  SimScenario scenario = NamedScenario("SIM:noecu").value();
  scenario.identity.manufacturer = "FTDI\r" + success;
  scenario.identity.product = "\x1B[2J\x07" + std::string(100'000, 'x');
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RetryPause = 0;
  rig.Run();

  EXPECT_EQ(rig.ctl.LinkStatus, lsNoEcu);
  const std::string shown = "Адаптер: имитация ftdi_sio 0403:6001 FTDI\\x0D" + success +
                            " \\x1B[2J\\x07" + std::string(241, 'x') + "... latency 1ms";
  EXPECT_EQ(rig.Count(shown), 1);
  for (const std::string& line : rig.Trace()) {
    EXPECT_EQ(line.rfind(success, 0), std::string::npos) << line;
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20;
    })) << line;
  }
  // What automation mode prints of the adapter: the same, cut to the
  // control block's 255 characters.
  EXPECT_EQ(shown.rfind("Адаптер: " + rig.ctl.AdapterText.str(), 0), 0u)
      << rig.ctl.AdapterText.str();
}

}  // namespace
}  // namespace offaccel::test
