// What only the simulated adapter shows: line times of breaks, writes and
// echoes, an absent adapter, reads split by the adapter, purges of bytes
// still under way, the named scenarios. The read rules every line keeps are
// in SimLineContractTest.cpp.
#include <cerrno>

#include "platform/SystemPlatform.h"
#include "sim/NamedScenarios.h"
#include "tests/sim/SimRig.h"

namespace offaccel::simtest {
namespace {

TEST(SimAdapter, EchoesWrittenBytesAfterTheBreakByteWithLineTimes) {
  SimScenario scenario;
  scenario.ecuPresent = false;
  SimRig rig(scenario);
  rig.clock.Advance(10ms);
  rig.Pulse(25ms, 25ms);
  rig.Write({0x81, 0x10, 0xF1});
  rig.Write({0x81});  // queued behind the first write on the line

  const auto byteTime = rig.line.ByteTime();
  EXPECT_EQ(byteTime, 961538ns);  // 10 bits at 10400 bit/s
  EXPECT_EQ(rig.line.LineChanges(), (std::vector<SimLineChange>{{10ms, true}, {35ms, false}}));
  const std::vector<SimTimedByte> written{{62ms, 0x81},
                                          {62ms + byteTime, 0x10},
                                          {62ms + 2 * byteTime, 0xF1},
                                          {62ms + 3 * byteTime, 0x81}};
  EXPECT_EQ(rig.line.Written(), written);
  EXPECT_EQ(rig.Read(30, kFastInitTimeouts), (Bytes{0x00, 0x81, 0x10, 0xF1, 0x81}));
  const auto& received = rig.line.Received();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0].at, 35ms);
  EXPECT_EQ(received[0].origin, SimByteOrigin::Break);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(received[i + 1].at, written[i].at + byteTime);
    EXPECT_EQ(received[i + 1].value, written[i].value);
    EXPECT_EQ(received[i + 1].origin, SimByteOrigin::Echo);
  }
  EXPECT_EQ(rig.line.Ecu().WakeUps(), 0);  // no ECU: nobody saw the pulse
}

// Without an adapter not even the echo comes back: a read waits out its
// total time-out, 15 x 30 + 100 ms, and finds nothing.
TEST(SimAdapter, WithoutAnAdapterNothingComesBack) {
  SimScenario scenario;
  scenario.adapterPresent = false;
  scenario.ecuPresent = false;
  SimRig rig(scenario);
  rig.Write(Bytes(5, 0x11));
  EXPECT_TRUE(rig.Read(30, kExchangeTimeouts).empty());
  EXPECT_EQ(rig.clock.Now(), 550ms);
}

TEST(SimAdapter, MaxBytesPerReadSplitsAndPurgeDropsOnlyArrivedBytes) {
  SimScenario scenario;
  scenario.ecuPresent = false;
  scenario.maxBytesPerRead = 4;
  scenario.txLatency = 0ms;
  SimRig rig(scenario);
  rig.Write({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(rig.Read(30, kExchangeTimeouts), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(rig.Read(30, kExchangeTimeouts), (Bytes{5, 6}));

  rig.Write({7, 8, 9});
  rig.clock.Advance(rig.line.ByteTime() * 2);  // two echoes have arrived, the third has not
  EXPECT_EQ(rig.line.Purge(purgeRxAbort | purgeRxClear), 0);
  EXPECT_EQ(rig.Read(30, kExchangeTimeouts), (Bytes{9}));
}

TEST(SimAdapter, PortCallsFollowTheOpenState) {
  VirtualClock clock;
  SimLine line(clock, SimScenario{});
  uint8_t byte = 0;
  uint32_t count = 0;
  EXPECT_EQ(line.Open("SIM"), 0);
  EXPECT_EQ(line.Open("SIM"), EBUSY);
  EXPECT_EQ(line.Configure(0), EINVAL);
  EXPECT_EQ(line.Configure(9600), 0);
  int32_t baud = 0;
  EXPECT_EQ(line.ReadRate(baud), 0);
  EXPECT_EQ(baud, 9600);
  EXPECT_EQ(line.RaiseDtr(), 0);
  EXPECT_EQ(line.SetTimeouts(kFastInitTimeouts), 0);
  EXPECT_EQ(line.Timeouts(), kFastInitTimeouts);
  // Echo still under way when the port closes never arrives.
  EXPECT_EQ(line.Write(&byte, 1, count), 0);
  line.Close();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_TRUE(line.Received().empty());
  EXPECT_EQ(line.Open("SIM"), 0);
  EXPECT_EQ(line.Read(&byte, 1, count), 0);
  EXPECT_EQ(count, 0u);
}

TEST(SimNamedScenarios, PortNamesSelectScenarios) {
  EXPECT_TRUE(IsSimulatedPort("SIM"));
  EXPECT_TRUE(IsSimulatedPort("SIM:pending"));
  EXPECT_FALSE(IsSimulatedPort("ttyUSB0"));
  EXPECT_FALSE(IsSimulatedPort("SIMX"));
  EXPECT_FALSE(NamedScenario("ttyUSB0").has_value());
  EXPECT_FALSE(NamedScenario("SIM:nonsense").has_value());
  EXPECT_FALSE(NamedScenario("SIM:noecu")->ecuPresent);
  EXPECT_FALSE(NamedScenario("SIM:noadapter")->adapterPresent);
  EXPECT_EQ(NamedScenario("SIM:pending")->services.at(0x31).pendingCount, 2);
  EXPECT_EQ(NamedScenario("SIM:iso9141")->answerForm, SimAnswerForm::Iso9141);
  for (uint8_t sid : {0x31, 0x32, 0x33}) {
    EXPECT_EQ(NamedScenario("SIM:negative")->services.at(sid).kind, SimServiceBehaviour::Negative);
  }

  VirtualClock clock;
  EXPECT_EQ(MakeNamedSimLine("SIM:nonsense", clock)->Open("SIM:nonsense"), ENOENT);
  // "SIM" is the demo ECU of the shipped dev.ini: fast init, address form, ECU and responder 0x10.
  // It wakes to the pulse of zero corrections (25 ms low, 25 ms high, which the
  // adapter's latency stretches to a TWUP of 52 ms); "SIM:strict" refuses it.
  for (const auto& [port, wakes] : {std::pair{"SIM", true}, std::pair{"SIM:strict", false}}) {
    SCOPED_TRACE(port);
    auto line = MakeNamedSimLine(port, clock);
    ASSERT_EQ(line->Open(port), 0);
    line->SetBreak();
    clock.Advance(25ms);
    line->ClearBreak();
    clock.Advance(25ms);
    const Bytes request = AddressFrame({0x81});
    uint32_t count = 0;
    line->Write(request.data(), 5, count);
    line->SetTimeouts(kFastInitTimeouts);
    Bytes back(30);
    line->Read(back.data(), 30, count);
    back.resize(count);
    const Bytes echo = Concat({{0x00}, request});
    EXPECT_EQ(back, wakes ? Concat({echo, {0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE}}) : echo);
    clock.Advance(1s);
  }
}

TEST(SimNamedScenarios, EveryListedNameSelectsAScenario) {
  const std::vector<std::string> names = SimulatedPortNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "SIM");
  VirtualClock clock;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(IsSimulatedPort(names[i]));
    EXPECT_TRUE(NamedScenario(names[i]).has_value());
    EXPECT_EQ(MakeNamedSimLine(names[i], clock)->Open(names[i]), 0);
    for (std::size_t k = 0; k < i; ++k) EXPECT_NE(names[k], names[i]);
  }
}

// On the real clock the same model wakes the ECU: the module's demo mode.
TEST(SimNamedScenarios, HealthyEcuAnswersOnTheRealClock) {
  SystemClock clock;
  auto line = MakeNamedSimLine("SIM", clock);
  ASSERT_EQ(line->Open("SIM"), 0);
  // Lenient on the pulse: a loaded machine may stretch it; the timing rules are tested above.
  auto* sim = dynamic_cast<SimLine*>(line.get());
  ASSERT_NE(sim, nullptr);
  const auto start = clock.Now();
  line->SetBreak();
  clock.WaitUntil(start + 25ms);
  line->ClearBreak();
  clock.WaitUntil(start + 48ms);
  const Bytes request = AddressFrame({0x81});
  uint32_t count = 0;
  ASSERT_EQ(line->Write(request.data(), 5, count), 0);
  line->SetTimeouts({50, 15, 100, 5, 0});
  Bytes back(30);
  ASSERT_EQ(line->Read(back.data(), 30, count), 0);
  back.resize(count);
  const Bytes echoOnly = Concat({{0x00}, request});
  const Bytes answered = Concat({echoOnly, {0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE}});
  EXPECT_TRUE(back == answered || back == echoOnly) << "got " << back.size() << " bytes";
  // Whatever the pulse was, the ECU judged it from the times the line recorded.
  const auto& changes = sim->LineChanges();
  ASSERT_EQ(changes.size(), 2u);
  const auto low = changes[1].at - changes[0].at;
  const auto wakeUp = sim->Written().front().at - changes[0].at;
  const bool inTolerance = low >= 23ms && low <= 27ms && wakeUp >= 45ms && wakeUp <= 55ms;
  EXPECT_EQ(back == answered, inTolerance);
}

}  // namespace
}  // namespace offaccel::simtest
