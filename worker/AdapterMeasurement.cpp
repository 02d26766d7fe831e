#include "worker/AdapterMeasurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "worker/BreakLowPhase.h"
#include "worker/CommandAdapter.h"
#include "worker/LineRate.h"
#include "worker/TimingFrame.h"

namespace offaccel {

namespace {

using std::chrono::nanoseconds;

// Bytes with every level change a UART can get wrong.
constexpr std::array<uint8_t, kEchoPatternBytes> kPattern{0x55, 0xAA, 0x00, 0xFF, 0x81};
// The long patterns whose echo measures a rate: at 10400 bit/s 128 bytes
// take 123 ms, where 14400 bit/s would take 89 ms, far more apart than a
// 16 ms latency timer blurs them; at 360 bit/s 8 bytes take 222 ms.
constexpr uint32_t kRateBytesFast = 128;
constexpr uint32_t kRateBytesSlow = 8;
// A measured rate this close to the asked one is the asked one, given the
// latency of USB adapters; the rates fixed rate tables make instead are
// 38 % (14400 for 10400) and 67 % (600 for 360) off.
constexpr double kRateSlack = 0.15;
// An echo faster than twice the asked rate took no time on any line.
constexpr double kNoLineFactor = 2.0;
// The read time-outs of every step: the whole read within 200 ms and 15 ms
// a byte, with no gap over 100 ms between bytes.
constexpr SerialTimeouts kCheckTimeouts{100, 15, 200, 5, 0};

nanoseconds CharacterTime(int32_t baud, uint32_t count) {
  return nanoseconds(int64_t{count} * 10 * 1'000'000'000LL / baud);
}

// What came back for a pattern written: whether exactly it, how many bytes,
// and when the write was made and when the reads of the first byte and of
// the rest returned.
struct EchoResult {
  bool exact = false;
  uint32_t got = 0;
  nanoseconds writeAt{};
  nanoseconds firstAt{};
  nanoseconds lastAt{};
};

// The line and the clock the steps share, the one receive buffer, the stop,
// and the first failure of a call on the open port.
struct Probe {
  SerialLine& line;
  Clock& clock;
  const std::function<bool()>& stopRequested;
  std::array<uint8_t, 256> rx{};
  // A call on the open port that fails means the port is gone (an adapter
  // pulled out): nothing after it measures the adapter.
  int failure = 0;

  // True when `err` is a failure; the first one is kept.
  bool Failed(int err) {
    if (err != 0 && failure == 0) failure = err;
    return err != 0;
  }
  bool Stopped() const { return stopRequested && stopRequested(); }
  bool Interrupted() const { return failure != 0 || Stopped(); }

  // Writes `count` bytes of the pattern (repeated) and reads their echo.
  EchoResult Echo(uint32_t count) {
    std::vector<uint8_t> pattern(count);
    for (uint32_t i = 0; i < count; ++i) pattern[i] = kPattern[i % kPattern.size()];
    EchoResult echo;
    if (Failed(line.SetTimeouts(kCheckTimeouts)) || Failed(line.Purge(purgeRxClear))) return echo;
    uint32_t written = 0;
    uint32_t first = 0;
    uint32_t rest = 0;
    echo.writeAt = clock.Now();
    const bool failed = Failed(line.Write(pattern.data(), count, written)) ||
                        Failed(line.Read(rx.data(), 1, first));
    echo.firstAt = clock.Now();
    if (!failed && first == 1 && count > 1) Failed(line.Read(rx.data() + 1, count - 1, rest));
    echo.lastAt = clock.Now();
    echo.got = first + rest;
    echo.exact =
        failure == 0 && echo.got == count && std::equal(pattern.begin(), pattern.end(), rx.begin());
    return echo;
  }

  // Bytes that still come after an echo was read whole (a pattern's length
  // at most): with no ECU on the line there should be none.
  uint32_t Behind(uint32_t count) {
    uint32_t got = 0;
    Failed(line.Read(rx.data(), std::min<uint32_t>(count, rx.size()), got));
    return got;
  }
};

// The echo of the test pattern, and how late it comes at worst; empty when
// the measuring was interrupted.
std::optional<EchoFacts> MeasureEcho(Probe& probe) {
  const EchoResult first = probe.Echo(kPattern.size());
  if (probe.Interrupted()) return std::nullopt;
  EchoFacts echo;
  echo.exact = first.exact;
  echo.nothingCame = first.got == 0;
  if (echo.exact) {
    // An adapter that gives back each write twice hides the ECU's answers
    // behind the copy: as unfit as one that gives back other bytes.
    echo.moreBytes = probe.Behind(kPattern.size());
    if (probe.Interrupted()) return std::nullopt;
    echo.exact = echo.moreBytes == 0;
  }
  for (int run = 0; echo.exact && run < kEchoDelayRuns; ++run) {
    const EchoResult again = probe.Echo(kPattern.size());
    if (probe.Interrupted()) return std::nullopt;
    if (!again.exact) break;
    echo.worstDelay = std::max(
        echo.worstDelay, again.lastAt - again.writeAt - CharacterTime(kEcuBaud, kPattern.size()));
  }
  return echo;
}

MeasuredRate MeasureRate(Probe& probe, int32_t baud, uint32_t count) {
  MeasuredRate rate;
  rate.asked = baud;
  if (probe.Failed(probe.line.Configure(baud)) ||
      probe.Failed(probe.line.ReadRate(rate.readBack))) {
    return rate;
  }
  const EchoResult echo = probe.Echo(count);
  if (!echo.exact) return rate;
  const nanoseconds span = echo.lastAt - echo.firstAt;
  const double measured =
      span.count() > 0 ? (count - 1) * 10.0 * 1e9 / static_cast<double>(span.count()) : 1e12;
  if (measured > kNoLineFactor * baud) {
    rate.noLineTime = true;
    return rate;
  }
  rate.measured = static_cast<int32_t>(std::lround(measured));
  return rate;
}

// The rates the chip really makes, whatever the driver reads back, then the
// port back at the ECU's rate. False when the measuring was interrupted.
bool MeasureRates(Probe& probe, AdapterFacts& facts) {
  const MeasuredRate ecuRate = MeasureRate(probe, kEcuBaud, kRateBytesFast);
  if (probe.Interrupted()) return false;
  const MeasuredRate pulseRate = MeasureRate(probe, kPulseByteBaud, kRateBytesSlow);
  if (probe.Interrupted() || probe.Failed(probe.line.Configure(kEcuBaud))) return false;
  facts.ecuRate = ecuRate;
  facts.pulseRate = pulseRate;
  return true;
}

// One fast-initialisation break as the learning run makes it, and what
// came back for it.
BreakPulse MakeBreak(Probe& probe) {
  SerialLine& line = probe.line;
  BreakPulse pulse;
  if (probe.Failed(line.Purge(purgeRxClear))) return pulse;
  pulse.askedLowMs = kPulseLowMs;
  const BreakLowPhase low = MakeBreakLowPhase(line, probe.clock, kPulseLowMs);
  pulse.measuredLowMs = low.LowMs();
  pulse.clearCallMs = low.ClearCallMs();
  pulse.callError = low.CallError();
  uint32_t got = 0;
  if (!probe.Failed(line.SetTimeouts(kCheckTimeouts)))
    probe.Failed(line.Read(probe.rx.data(), 2, got));
  pulse.pulseByte = got >= 1;
  pulse.answered = false;  // no ECU at a check
  return pulse;
}

// The break, judged as the learning run judges it: a miss far beyond a
// correction counts only when the next pulse misses as far. Empty when the
// measuring was interrupted.
std::optional<BreakFacts> JudgeBreak(Probe& probe) {
  PulseJudge judge;
  BreakFacts made;
  made.pulse = MakeBreak(probe);
  if (probe.Interrupted()) return std::nullopt;
  made.evidence = judge.Judge(made.pulse);
  if (made.evidence == BreakEvidence::None && !PulseJudge::LowTimeIsTheModules(made.pulse)) {
    probe.clock.Sleep(kRestBeforePulseMs);
    if (probe.Interrupted()) return std::nullopt;
    made.pulse = MakeBreak(probe);
    if (probe.Interrupted()) return std::nullopt;
    made.evidence = judge.Judge(made.pulse);
  }
  made.byteBack = probe.rx[0];
  return made;
}

void Tell(const AdapterCheckProgress& progress, AdapterCheckStep step, const AdapterFacts& facts) {
  if (progress) progress(step, facts);
}

// What is measured inside the timing frame: the echo, its delay, the rates
// and the break.
void MeasureInFrame(Probe& probe, AdapterFacts& facts, const AdapterCheckProgress& progress) {
  facts.echo = MeasureEcho(probe);
  if (!facts.echo) return;
  Tell(progress, AdapterCheckStep::Echoed, facts);
  if (!facts.echo->exact || !MeasureRates(probe, facts)) return;
  Tell(progress, AdapterCheckStep::RatesMeasured, facts);
  facts.breakPulse = JudgeBreak(probe);
}

// Timed as a learning run's wake-up is: what a busy machine does to it shows
// here as it will there. False when a stop came while the priority was asked
// for, before anything was measured.
bool MeasureTimed(Probe& probe, ThreadPriority& priority, AdapterFacts& facts,
                  const AdapterCheckProgress& progress) {
  const TimingFrame frame(
      priority, probe.clock,
      [&](const PriorityGrant& grant) {
        facts.grant = grant;
        Tell(progress, AdapterCheckStep::Prioritised, facts);
      },
      [&probe] { return probe.Stopped(); });
  if (frame.Stopped()) return false;
  MeasureInFrame(probe, facts, progress);
  return true;
}

// Opens the port as a learning run does; the first failed call's error, 0
// when the port is open and ready.
int OpenPort(SerialLine& line, const std::string& portName) {
  int err = line.Open(portName);
  if (err == 0) err = line.Purge(purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear);
  if (err == 0) err = line.Configure(kEcuBaud);
  if (err == 0) err = line.RaiseDtr();
  return err;
}

// A port that failed once it was open has lost its device; else a stop
// ended the measuring.
AdapterFacts EndedEarly(AdapterFacts facts, const Probe& probe) {
  facts.end = probe.failure != 0 ? AdapterCheckEnd::PortFailed : AdapterCheckEnd::Stopped;
  facts.portError = probe.failure;
  return facts;
}

// Ends the hold on the port however the measuring ends: the last step, a
// port that failed, a stop. Closing puts the port's settings back as they
// were found, ends a break and opens the port to others again.
class PortHold {
 public:
  PortHold(SerialLine& line, std::function<bool()> stopRequested) : line_(line) {
    line_.SetStopCheck(std::move(stopRequested));
  }
  ~PortHold() {
    line_.Close();
    line_.SetStopCheck({});
  }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;

 private:
  SerialLine& line_;
};

}  // namespace

bool MeasuredRate::Holds() const {
  if (measured) return std::abs(*measured - asked) <= kRateSlack * asked;
  return noLineTime && RateWithin(readBack, asked);
}

AdapterFacts MeasureAdapter(const std::string& portName, SerialLine& line, Clock& clock,
                            ThreadPriority& priority, const std::function<bool()>& stopRequested,
                            const AdapterCheckProgress& progress) {
  AdapterFacts facts;
  const PortHold hold(line, stopRequested);
  if (const int err = OpenPort(line, portName); err != 0) {
    facts.end = AdapterCheckEnd::OpenFailed;
    facts.portError = err;
    return facts;
  }
  Tell(progress, AdapterCheckStep::Opened, facts);
  Probe probe{line, clock, stopRequested};
  if (probe.Stopped()) return EndedEarly(std::move(facts), probe);
  facts.identity = line.Identify();
  Tell(progress, AdapterCheckStep::Identified, facts);
  if (!MeasureTimed(probe, priority, facts, progress) || probe.Interrupted() || !facts.echo) {
    return EndedEarly(std::move(facts), probe);
  }
  if (facts.breakPulse) Tell(progress, AdapterCheckStep::BreakJudged, facts);
  if (facts.echo->exact) return facts;

  const CommandAdapterAnswer asked =
      AskCommandAdapter(line, kEcuBaud, [&probe] { return probe.Stopped(); });
  probe.Failed(asked.failure);
  if (probe.Interrupted()) return EndedEarly(std::move(facts), probe);
  facts.commandAdapter = asked.named;
  facts.commandAdapterBytes = asked.bytesBack;
  facts.commandAdapterFirstBytes = asked.firstBytes;
  Tell(progress, AdapterCheckStep::CommandAdapterAsked, facts);
  return facts;
}

}  // namespace offaccel
