#include "tests/sim/SimRig.h"

namespace offaccel::simtest {
namespace {

const Bytes kStartCommunication = AddressFrame({0x81});  // 81 10 F1 81 03
const Bytes kStartAnswer{0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE};

enum class Tolerance { Iso, Field, Any };

struct FastPulseCase {
  int lowMs;
  int highMs;  // idle time asked for between the pulse and the write
  int latencyMs;
  Tolerance tolerance;
  bool accepted;
};

TEST(SimFastInit, AcceptsOnlyPulsesWithinTiniLAndTwupTolerances) {
  using enum Tolerance;
  const FastPulseCase cases[] = {
      // TiniL 23..27 ms with TWUP 50 ms.
      {23, 27, 0, Iso, false},
      {24, 26, 0, Iso, true},
      {25, 25, 0, Iso, true},
      {26, 24, 0, Iso, true},
      {27, 23, 0, Iso, false},
      // TWUP 49..52 ms with TiniL 25 ms, and one below.
      {25, 23, 0, Iso, false},
      {25, 24, 0, Iso, true},
      {25, 26, 0, Iso, true},
      {25, 27, 0, Iso, false},
      // The adapter's 2 ms latency lengthens the high phase: 25/25 asked is TWUP 52.
      {25, 25, 2, Iso, false},
      {25, 23, 2, Iso, true},
      // An ECU from the field takes that pulse, within TiniL 25 +- 2 ms and TWUP 50 +- 5 ms.
      {25, 25, 2, Field, true},
      {22, 25, 2, Field, false},
      {23, 25, 2, Field, true},
      {27, 25, 2, Field, true},
      {28, 25, 2, Field, false},
      {25, 18, 2, Field, true},
      {25, 17, 2, Field, false},
      {25, 28, 2, Field, true},
      {25, 29, 2, Field, false},
      // An ECU that does not check takes anything.
      {27, 27, 2, Any, true},
  };
  for (const FastPulseCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "low " << c.lowMs << " high " << c.highMs << " latency "
                                      << c.latencyMs << " tolerance " << int(c.tolerance));
    SimScenario scenario;
    scenario.txLatency = std::chrono::milliseconds(c.latencyMs);
    scenario.fastTolerance = c.tolerance == Iso     ? std::optional(kIsoFastTolerance)
                             : c.tolerance == Field ? std::optional(kFieldFastTolerance)
                                                    : std::nullopt;
    SimRig rig(scenario);
    rig.Pulse(std::chrono::milliseconds(c.lowMs), std::chrono::milliseconds(c.highMs));
    rig.Write(kStartCommunication);
    const Bytes back = rig.Read(30, kFastInitTimeouts);
    const Bytes expected = c.accepted ? Concat({{0x00}, kStartCommunication, kStartAnswer})
                                      : Concat({{0x00}, kStartCommunication});
    EXPECT_EQ(back, expected);
    EXPECT_EQ(rig.line.Ecu().state() == SimEcu::State::Session, c.accepted);
    // The pulse as the line saw it: low from the break to its release, high until the first start
    // bit.
    ASSERT_EQ(rig.line.LineChanges().size(), 2u);
    EXPECT_EQ(rig.line.LineChanges()[1].at - rig.line.LineChanges()[0].at,
              std::chrono::milliseconds(c.lowMs));
    EXPECT_EQ(rig.line.Written().front().at - rig.line.LineChanges()[0].at,
              std::chrono::milliseconds(c.lowMs + c.highMs + c.latencyMs));
  }
}

TEST(SimFastInit, WakeUpNeedsStartCommunicationAndSilentWakeUpsGoUnanswered) {
  SimScenario scenario;
  scenario.silentWakeUps = 2;
  SimRig rig(scenario);
  // Requests before any wake-up go unanswered.
  EXPECT_EQ(rig.Exchange(AddressFrame({0x3E})), AddressFrame({0x3E}));
  // Two well-timed wake-ups that the ECU does not hear yet.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(rig.FastWakeUp().size(), 6u) << "attempt " << attempt;
    rig.clock.Advance(1s);
  }
  // The third is heard, but a first request other than StartCommunication ends it.
  rig.Pulse(25ms, 23ms);
  rig.Write(AddressFrame({0x3E}));
  EXPECT_EQ(rig.Read(30, kFastInitTimeouts).size(), 6u);
  EXPECT_EQ(rig.line.Ecu().state(), SimEcu::State::Asleep);
  rig.clock.Advance(1s);
  EXPECT_EQ(rig.FastWakeUp(), Concat({{0x00}, kStartCommunication, kStartAnswer}));
  EXPECT_EQ(rig.line.Ecu().WakeUps(), 4);
}

// Sends `address` at 5 baud as the module does; the edge that starts bit
// `lateBit` comes `lateBy` late (the bits after it keep their times).
void SendFiveBaud(SimRig& rig, uint8_t address, int lateBit = -1,
                  std::chrono::milliseconds lateBy = 0ms) {
  const unsigned pattern = (address * 2u) | 0x200u;
  for (int k = 0; k < 10; ++k) {
    if (pattern & (1u << k)) {
      rig.line.ClearBreak();
    } else {
      rig.line.SetBreak();
    }
    std::chrono::milliseconds wait = 200ms;
    if (k + 1 == lateBit) wait += lateBy;
    if (k == lateBit) wait -= lateBy;
    rig.clock.Advance(wait);
  }
  EXPECT_EQ(rig.line.Purge(purgeRxAbort | purgeRxClear), 0);
}

struct FiveBaudCase {
  const char* name;
  uint8_t address;
  int lateBit;
  std::chrono::milliseconds lateBy;
  bool answered;
};

TEST(SimFiveBaud, DecodesTheAddressFromTwoHundredMillisecondBits) {
  // 0x10 is sent as low for bits 0-4, high for bit 5, low for bits 6-8, high for the stop bit.
  const FiveBaudCase cases[] = {
      {"on time", 0x10, -1, 0ms, true},
      {"edge 9 ms late", 0x10, 5, 9ms, true},
      {"edge 9 ms early", 0x10, 6, -9ms, true},
      {"edge 15 ms late", 0x10, 5, 15ms, false},
      {"stop bit 15 ms late", 0x10, 9, 15ms, false},
      {"another address", 0x11, -1, 0ms, false},
  };
  for (const FiveBaudCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimScenario scenario;
    scenario.kw1 = 0x94;
    SimRig rig(scenario);
    rig.clock.Advance(350ms);  // the line rests before the address
    const auto addressStart = rig.clock.Now();
    SendFiveBaud(rig, c.address, c.lateBit, c.lateBy);
    const Bytes sync = rig.Read(3, kFiveBaudTimeouts);
    if (!c.answered) {
      EXPECT_EQ(sync, Bytes{});
      EXPECT_EQ(rig.line.Ecu().state(), SimEcu::State::Asleep);
      continue;
    }
    ASSERT_EQ(sync, (Bytes{0x55, 0x94, 0x08}));
    // W1 100 ms after the end of the address, W2 10 ms, W3 5 ms.
    const auto& received = rig.line.Received();
    const auto byteTime = rig.line.ByteTime();
    ASSERT_GE(received.size(), 3u);
    const auto syncEnd = addressStart + 2000ms + 100ms + byteTime;
    EXPECT_EQ(received[received.size() - 3].at, syncEnd);
    EXPECT_EQ(received[received.size() - 2].at, syncEnd + 10ms + byteTime);
    EXPECT_EQ(received[received.size() - 1].at, syncEnd + 10ms + byteTime + 5ms + byteTime);

    rig.clock.Advance(25ms);
    const auto inverted = rig.clock.Now();
    rig.Write({0xF7});
    EXPECT_EQ(rig.Read(2, kFiveBaudTimeouts), (Bytes{0xF7, 0xEF}));
    // W4 30 ms after the tester's inverted KW2.
    EXPECT_EQ(rig.line.Received().back().at, inverted + 2ms + byteTime + 30ms + byteTime);
    rig.clock.Advance(70ms);
    EXPECT_EQ(rig.Exchange(AddressFrame({0x3E})),
              Concat({AddressFrame({0x3E}), Bytes{0x81, 0xF1, 0x10, 0x7E, 0x00}}));
  }
}

TEST(SimFiveBaud, WithoutInvertedAddressTheSessionStillOpens) {
  SimScenario scenario;
  scenario.sendInvertedAddress = false;
  scenario.answerForm = SimAnswerForm::Iso9141;
  SimRig rig(scenario);
  SendFiveBaud(rig, 0x10);
  EXPECT_EQ(rig.Read(3, kFiveBaudTimeouts), (Bytes{0x55, 0x08, 0x08}));
  rig.Write({0xF7});
  EXPECT_EQ(rig.Read(2, kFiveBaudTimeouts), Bytes{0xF7});
  const Bytes testerPresent{0x68, 0x6A, 0xF1, 0x3E, 0x01};
  EXPECT_EQ(rig.Exchange(testerPresent),
            Concat({testerPresent, Bytes{0x48, 0x6B, 0x10, 0x7E, 0x41}}));
}

}  // namespace
}  // namespace offaccel::simtest
