// The chips of cheap cables as the simulated adapter plays them, at line
// level on the virtual clock: rates taken and read back, a byte read at
// another rate, a faked break, held-back bytes, a command adapter.
#include <gtest/gtest.h>

#include <string>

#include "sim/NamedScenarios.h"
#include "sim/SimChips.h"
#include "support/RowName.h"
#include "tests/sim/SimRig.h"

namespace offaccel::simtest {
namespace {

using test::PrintTo;

struct RateRow {
  const char* name;
  SimScenario scenario;
  int32_t asked;
  int32_t readBack;
  double made;  // the rate on the line, in bit/s
};
class SimChipRates : public testing::TestWithParam<RateRow> {};

// What the driver reads back and what the chip makes on the line: a byte
// lasts ten bit times of the rate made.
TEST_P(SimChipRates, ReadBackAsTheDriverSaysAndMadeAsTheChipCan) {
  const RateRow& row = GetParam();
  SimRig rig(row.scenario);
  ASSERT_EQ(rig.line.Configure(row.asked), 0);
  int32_t baud = 0;
  ASSERT_EQ(rig.line.ReadRate(baud), 0);
  EXPECT_EQ(baud, row.readBack);
  ASSERT_FALSE(rig.line.RateChanges().empty());
  EXPECT_NEAR(rig.line.RateChanges().back().second, row.made, 0.01);
  rig.Write({0x00});
  EXPECT_EQ(rig.line.LineFree(),
            2ms + std::chrono::nanoseconds(static_cast<int64_t>(10e9 / row.made)));
}

SimScenario Named(const char* port) {
  return NamedScenario(port).value();
}

SimScenario Chip(SimChip chip, SimSystem system) {
  return WithChip(SimScenario{}, chip, system).value();
}

// ch341 programs 48 MHz over the nearest prescaler and divisor: 10416.67
// for 10400, 360.58 for 360, 355.11 where the chip's prescaler is limited
// (the chip without a break register), and reads back the asked rate.
INSTANTIATE_TEST_SUITE_P(
    Chips, SimChipRates,
    testing::Values(
        RateRow{"Ftdi10400", Named("SIM"), 10400, 10400, 10400},
        RateRow{"Ftdi360", Named("SIM"), 360, 360, 360},
        RateRow{"Ch340At10400", Chip(SimChip::Ch340, SimSystem::Linux), 10400, 10400,
                48e6 / 64 / 72},
        RateRow{"Ch340At360", Chip(SimChip::Ch340, SimSystem::Linux), 360, 360, 48e6 / 2048 / 65},
        RateRow{"Ch340LimitedAt10400", Named("SIM:ch340"), 10400, 10400, 48e6 / 64 / 72},
        RateRow{"Ch340LimitedAt360", Named("SIM:ch340"), 360, 360, 48e6 / 4096 / 33},
        RateRow{"Ch340At9600", Named("SIM:ch340"), 9600, 9600, 48e6 / 64 / 78},
        RateRow{"Cp210x10400", Named("SIM:cp210x"), 10400, 14400, 14400},
        RateRow{"Cp210x360", Named("SIM:cp210x"), 360, 600, 600},
        RateRow{"Cp210x9600", Named("SIM:cp210x"), 9600, 9600, 9600},
        RateRow{"Uart16550At10400", Chip(SimChip::Uart16550, SimSystem::Linux), 10400, 10400,
                115200.0 / 11}),
    test::RowName());

TEST(SimChips, EveryChipNamesItsDevice) {
  EXPECT_EQ(NamedScenario("SIM").value().identity.usbId, "0403:6001");
  EXPECT_EQ(NamedScenario("SIM:ch340").value().identity.usbId, "1a86:7523");
  EXPECT_EQ(NamedScenario("SIM:cp210x").value().identity.usbId, "10c4:ea60");
  EXPECT_EQ(NamedScenario("SIM:ftdi16").value().identity.latencyTimerMs, 16);
  SimRig rig(NamedScenario("SIM:cp210x").value());
  EXPECT_EQ(AdapterIdentityText(rig.line.Identify()),
            "имитация cp210x 10c4:ea60 Silicon Labs CP2102 USB to UART Bridge Controller");
  rig.line.Close();
  EXPECT_EQ(rig.line.Identify(), AdapterIdentity{});
}

// The CH34x's NUL at 46 bit/s: low for 196 ms whatever was asked; the clear
// call returns only after its stop bit and one bit of margin (239 ms), and
// the receiver sees one 0x00.
TEST(SimChips, Ch340BreakLastsItsNulWhateverWasAsked) {
  SimRig rig(NamedScenario("SIM:ch340").value());
  ASSERT_EQ(rig.line.SetBreak(), 0);
  rig.clock.Advance(25ms);
  ASSERT_EQ(rig.line.ClearBreak(), 0);
  EXPECT_EQ(rig.clock.Now(), 239ms);
  EXPECT_EQ(rig.line.LineChanges(), (std::vector<SimLineChange>{{0ms, true}, {196ms, false}}));
  EXPECT_EQ(rig.Read(30, kFastInitTimeouts), (Bytes{0x00}));
}

// A CP2102 at 14400: its echo reads right at its own rate, but the ECU at
// 10400 cannot read the request and stays silent.
TEST(SimChips, Cp210xRequestIsNoRequestForTheEcu) {
  SimRig rig(NamedScenario("SIM:cp210x").value());
  EXPECT_EQ(rig.FastWakeUp(), Concat({{0x00}, AddressFrame({0x81})}));
}

// The chip takes a new rate at once, also for the byte it is sending: a
// 0x00 at 360 bit/s whose rate goes back 5 ms after the write is low for
// about 6 ms, not 25. Its echo still reads as 0x00, and the ECU refuses that
// pulse: it does not answer the request that follows.
TEST(SimChips, ARateChangeCutsTheByteUnderWay) {
  SimRig rig;
  ASSERT_EQ(rig.line.Configure(360), 0);
  rig.Write({0x00});
  EXPECT_EQ(rig.line.LineFree(), 2ms + std::chrono::nanoseconds(10 * 1'000'000'000LL / 360));
  rig.clock.Advance(5ms);
  ASSERT_EQ(rig.line.Configure(10400), 0);
  // Two bits at 360 bit/s (the second was begun), eight at 10400.
  EXPECT_EQ(rig.line.LineFree(), 2ms + std::chrono::nanoseconds(2 * 1'000'000'000LL / 360) +
                                     std::chrono::nanoseconds(8 * 1'000'000'000LL / 10400));
  rig.clock.Advance(43ms);
  rig.Write(AddressFrame({0x81}));
  EXPECT_EQ(rig.Read(30, kFastInitTimeouts), Concat({{0x00}, AddressFrame({0x81})}));
  EXPECT_EQ(rig.line.Ecu().state(), SimEcu::State::Asleep);
}

// An answer read at another rate than the ECU sends it is not what was sent.
TEST(SimChips, AnAnswerReadAtAnotherRateIsGarbled) {
  SimRig rig;
  const Bytes request = AddressFrame({0x81});
  rig.Pulse(25ms, 25ms - rig.line.Scenario().txLatency);
  rig.Write(request);
  EXPECT_EQ(rig.Read(6, kFastInitTimeouts), Concat({{0x00}, request}));
  ASSERT_EQ(rig.line.Configure(9600), 0);  // before the answer comes
  const Bytes back = rig.Read(30, kFastInitTimeouts);
  ASSERT_EQ(back.size(), 7u);
  EXPECT_NE(back, (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE}));
}

// A 360 bit/s 0x00 holds the line low for 25 ms: the ECU takes it for the
// fast-initialisation pulse and answers StartCommunication.
TEST(SimChips, ZeroByteAt360BaudWakesTheEcu) {
  SimRig rig;
  ASSERT_EQ(rig.line.Configure(360), 0);
  rig.Write({0x00});
  ASSERT_EQ(rig.line.Drain(), 0);
  EXPECT_EQ(rig.clock.Now(), 2ms + std::chrono::nanoseconds(10 * 1'000'000'000LL / 360));
  ASSERT_EQ(rig.line.Configure(10400), 0);
  rig.clock.Advance(21ms);
  rig.Write(AddressFrame({0x81}));
  const Bytes back = rig.Read(30, kFastInitTimeouts);
  EXPECT_EQ(back,
            Concat({{0x00}, AddressFrame({0x81}), {0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE}}));
}

struct LatencyRow {
  const char* name;
  const char* port;
  int duringRun;  // the latency timer while the port is open at a rate
  std::chrono::nanoseconds echoReadAt;
};
class SimFtdiLatency : public testing::TestWithParam<LatencyRow> {};

// An FTDI whose latency timer was left at 16 ms hands bytes on at its
// timer's steps only. On Linux the port's low-latency request, made with the
// rate, has ftdi_sio write 1 ms to the chip, for any user; at close the
// driver writes the 16 back. On Windows the timer is the device's setting.
TEST_P(SimFtdiLatency, TheLowLatencyRequestLowersTheTimerWhereTheDriverDoes) {
  const LatencyRow& row = GetParam();
  SimRig rig(Named(row.port));
  EXPECT_EQ(rig.line.Identify().latencyTimerMs, row.duringRun);
  rig.clock.Advance(1ms);
  rig.Write({0x42});  // echoed after 2 ms latency and 0.96 ms on the line
  EXPECT_EQ(rig.Read(1, kFastInitTimeouts), (Bytes{0x42}));
  EXPECT_EQ(rig.clock.Now(), row.echoReadAt);
  rig.line.Close();
  ASSERT_EQ(rig.line.Open("SIM"), 0);
  EXPECT_EQ(rig.line.Identify().latencyTimerMs, 16);
}

INSTANTIATE_TEST_SUITE_P(Systems, SimFtdiLatency,
                         testing::Values(LatencyRow{"Linux", "SIM:ftdi16", 1, 4ms},
                                         LatencyRow{"Windows", "SIM:ftdi16-win", 16, 16ms}),
                         test::RowName());

// The ELM327 clone answers AT commands at 38400 bit/s only.
TEST(SimChips, Elm327AnswersAtCommandsAtItsRate) {
  SimRig rig(NamedScenario("SIM:elm327").value());
  rig.Write({'A', 'T', 'I', '\r'});
  EXPECT_TRUE(rig.Read(64, kFastInitTimeouts).empty()) << "at 10400 bit/s";

  ASSERT_EQ(rig.line.Configure(38400), 0);
  rig.Write({'A', 'T', 'I', '\r'});
  const Bytes back = rig.Read(64, kFastInitTimeouts);
  EXPECT_EQ(std::string(back.begin(), back.end()), "ATI\rELM327 v1.5\r\r>");
  rig.Write({'8', '1', '\r'});
  const Bytes garbage = rig.Read(64, kFastInitTimeouts);
  EXPECT_EQ(std::string(garbage.begin(), garbage.end()), "81\r?\r\r>");
}

}  // namespace
}  // namespace offaccel::simtest
