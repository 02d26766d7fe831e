#include "shell/core/AdapterCheck.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/EscapedText.h"
#include "shell/core/ModulePlatform.h"
#include "shell/core/PortFailure.h"
#include "worker/BreakLowPhase.h"
#include "worker/CommandAdapter.h"
#include "worker/LineRate.h"
#include "worker/PulseJudge.h"
#include "worker/TimingFrame.h"

namespace offaccel {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int32_t kEcuBaud = 10400;
// An echo later than this (beyond its bytes' own time) delays every answer.
constexpr milliseconds kLongestEchoDelay{5};
// Bytes with every level change a UART can get wrong.
constexpr std::array<uint8_t, 5> kPattern{0x55, 0xAA, 0x00, 0xFF, 0x81};
// How often the echo delay is measured; the worst counts.
constexpr int kEchoDelayRuns = 5;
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
const std::string kNoEcho =
    "cannot judge: no echo (no 12 V at the adapter, or not a K-Line adapter)";

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void Line(std::string_view check, std::string_view verdict, std::string_view advice = {}) {
    out_ << check << ": " << verdict << "\n";
    if (!advice.empty()) out_ << "  " << advice << "\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
};

long long Ms(nanoseconds t) {
  return std::chrono::round<milliseconds>(t).count();
}

nanoseconds CharacterTime(int32_t baud, uint32_t count) {
  return nanoseconds(int64_t{count} * 10 * 1'000'000'000LL / baud);
}

std::string ChipAdvice(const AdapterIdentity& identity) {
  const std::string_view chip = ChipFamily(identity.usbId);
  if (chip == "FTDI") return "FTDI chips make the break, 360 and 10400 bit/s: a good K-Line cable";
  if (chip == "CH340") {
    return "CH340 chips: Linux fakes the break where the chip has no break register (see the "
           "break below); 360 and 10400 bit/s work";
  }
  if (chip == "CP210x") {
    return "CP2102/2103 cannot run at 10400 bit/s (CP2104 and CP2102N can); an FTDI cable is the "
           "safe choice";
  }
  if (chip == "PL2303") return "PL2303 chips take only some rates: see the rates below";
  return {};
}

// The hint automation mode gives for a port that failed, without its prefix.
std::string PortHint(const std::string& portName, int err, PortCall call) {
  const std::string message = PortFailureMessage(portName, err, call);
  const std::size_t firstEnd = message.find('\n');
  if (firstEnd == std::string::npos || firstEnd + 1 >= message.size()) return {};
  std::string hint = message.substr(firstEnd + 1);
  constexpr std::string_view kPrefix = "offaccel: ";
  if (hint.starts_with(kPrefix)) hint.erase(0, kPrefix.size());
  while (!hint.empty() && hint.back() == '\n') hint.pop_back();
  return hint;
}

std::string GrantText(const PriorityGrant& grant) {
  switch (grant.level) {
    case PriorityLevel::kRealTime:
      return "real-time (" + grant.how + ")";
    case PriorityLevel::kRaised:
      return "raised (" + grant.how + ")";
    case PriorityLevel::kNormal:
      break;
  }
  return "normal, nothing granted";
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

// The read time-outs of every check: the whole read within 200 ms and 15 ms
// a byte, with no gap over 100 ms between bytes.
constexpr SerialTimeouts kCheckTimeouts{100, 15, 200, 5, 0};

// The line and the clock the checks share, the one receive buffer, and the
// first failure of a call on the open port.
struct Probe {
  SerialLine& line;
  Clock& clock;
  std::array<uint8_t, 256> rx{};
  // A call on the open port that fails means the port is gone (an adapter
  // pulled out): nothing after it judges the adapter.
  int failure = 0;

  // True when `err` is a failure; the first one is kept.
  bool Failed(int err) {
    if (err != 0 && failure == 0) failure = err;
    return err != 0;
  }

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
};

// A rate as the echo of a long pattern measures it: the span from the first
// byte's arrival to the last's holds count - 1 characters. Empty where
// nothing came back whole, or where it took no time on a line.
struct MeasuredRate {
  int32_t readBack = 0;
  std::optional<int32_t> measured;
  bool noLineTime = false;
};

MeasuredRate MeasureRate(Probe& probe, int32_t baud, uint32_t count) {
  MeasuredRate rate;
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

// True when the rate is the asked one: measured where the echo took line
// time, else as the driver reads it back.
bool RateHolds(const MeasuredRate& rate, int32_t asked) {
  if (rate.measured) return std::abs(*rate.measured - asked) <= kRateSlack * asked;
  return rate.noLineTime && RateWithin(rate.readBack, asked);
}

void ReportRate(Report& report, const MeasuredRate& rate, int32_t asked, std::string_view advice) {
  const bool holds = RateHolds(rate, asked);
  std::string verdict =
      (holds ? "OK: reads back " : "FAIL: reads back ") + std::to_string(rate.readBack);
  if (rate.measured) {
    verdict += ", measured " + std::to_string(*rate.measured);
  } else if (rate.noLineTime) {
    verdict += ", not measured: the echo took no time on a line";
  } else {
    verdict += ", not measured: the long pattern did not come back whole";
  }
  report.Line(std::to_string(asked) + " bit/s", verdict, holds ? std::string_view() : advice);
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

void ReportBreak(Report& report, BreakEvidence evidence, const BreakPulse& pulse,
                 uint8_t byteBack) {
  const std::string low = "low " + std::to_string(pulse.measuredLowMs) + " ms for " +
                          std::to_string(pulse.askedLowMs) + " asked";
  switch (evidence) {
    case BreakEvidence::None:
      report.Line("Break", "OK: " + low + ", byte back " + std::to_string(byteBack),
                  pulse.measuredLowMs == static_cast<uint32_t>(pulse.askedLowMs)
                      ? ""
                      : "a learning run corrects its pulse for the difference");
      return;
    case BreakEvidence::SlowClearCall:
    case BreakEvidence::FailedCall:
      report.Line("Break", "FAIL: " + PulseJudge::Text(evidence, pulse) + " (" + low + ")",
                  "the driver cannot time a break: a learning run makes the pulse by a 0x00 "
                  "byte at 360 bit/s where the rate holds");
      return;
    case BreakEvidence::NoPulseByte:
      report.Line("Break", "DOUBTFUL: " + low + ", no byte back",
                  "the break may not reach the line: where it brings no answer, a learning run "
                  "makes its next pulse by a 0x00 byte at 360 bit/s");
      return;
    case BreakEvidence::FarMissRepeated:
      report.Line("Break", "DOUBTFUL: " + PulseJudge::Text(evidence, pulse) + " (" + low + ")",
                  "where the break brings no answer, a learning run makes its next pulse by a "
                  "0x00 byte at 360 bit/s");
      return;
  }
}

// What a learning run through the adapter will do, by the same judge.
struct WakeUpPlan {
  std::string fast = "no";
  std::string fiveBaud = "no";
};

WakeUpPlan PlanOf(bool talks, bool bytePulse, BreakEvidence evidence) {
  WakeUpPlan plan;
  if (!talks) return plan;
  switch (evidence) {
    case BreakEvidence::None:
      plan.fast = "yes, by break";
      plan.fiveBaud = "yes";
      break;
    case BreakEvidence::SlowClearCall:
    case BreakEvidence::FailedCall:
      if (bytePulse) plan.fast = "yes, at 360 bit/s";
      break;
    case BreakEvidence::NoPulseByte:
      plan.fast =
          bytePulse ? "yes, by break, else at 360 bit/s" : "yes, by break if it reaches the line";
      plan.fiveBaud = "yes, if the break reaches the line";
      break;
    case BreakEvidence::FarMissRepeated:
      if (bytePulse) plan.fast = "yes, at 360 bit/s once a break brings no answer";
      break;
  }
  return plan;
}

// Ends the check's hold on the port however the check ends: a verdict, a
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

int RunAdapterCheck(const std::string& portName, SerialLine& line, Clock& clock,
                    ThreadPriority& priority, std::ostream& out,
                    const std::function<bool()>& stopRequested) {
  Report report(out);
  const PortHold hold(line, stopRequested);
  const std::function<bool()> stopped = [&] { return stopRequested && stopRequested(); };
  // The name as given may hold any bytes: shown harmlessly.
  const std::string shownName = OutsideText(portName);
  const auto opened = [&](int err) {
    if (err == 0) return true;
    report.Line("Port " + shownName, "FAIL: " + SystemErrorText(err),
                PortHint(shownName, err, PortCall::Open));
    return false;
  };
  if (!opened(line.Open(portName))) return checkPortFailed;
  if (!opened(line.Purge(purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear)) ||
      !opened(line.Configure(kEcuBaud)) || !opened(line.RaiseDtr())) {
    return checkPortFailed;
  }
  report.Line("Port " + shownName, "OK: opened");

  Probe probe{line, clock};
  // A port that fails once it is open has lost its device; a stop ends the
  // check with no verdict. Either way nothing more is judged.
  const auto interrupted = [&] { return probe.failure != 0 || stopped(); };
  const auto endEarly = [&] {
    if (probe.failure != 0) {
      report.Line("Port " + shownName, "FAIL: " + SystemErrorText(probe.failure),
                  PortHint(shownName, probe.failure, PortCall::InUse));
      return checkPortFailed;
    }
    report.Line("Check", "stopped, no verdict");
    return checkCannotJudge;
  };
  if (stopped()) return endEarly();

  // What the system knows of the device.
  const AdapterIdentity identity = line.Identify();
  std::string advice = ChipAdvice(identity);
  if (!identity.latencyAdvice.empty()) {
    advice += (advice.empty() ? "" : "; ") + identity.latencyAdvice;
  }
  report.Line("Adapter", AdapterIdentityText(identity), advice);

  bool echo = false;
  bool nothingCame = false;
  MeasuredRate ecuRate;
  MeasuredRate pulseRate;
  BreakPulse pulse;
  BreakEvidence evidence = BreakEvidence::None;
  const auto measureInFrame = [&] {
    // The echo of a test pattern, and how late it comes at worst.
    const EchoResult first = probe.Echo(kPattern.size());
    if (interrupted()) return;
    echo = first.exact;
    nothingCame = first.got == 0;
    nanoseconds worst{0};
    for (int run = 0; echo && run < kEchoDelayRuns; ++run) {
      const EchoResult again = probe.Echo(kPattern.size());
      if (interrupted()) return;
      if (!again.exact) break;
      worst =
          std::max(worst, again.lastAt - again.writeAt - CharacterTime(kEcuBaud, kPattern.size()));
    }
    if (echo) {
      report.Line("Echo", "OK: the test pattern came back exactly");
      const bool prompt = worst <= kLongestEchoDelay;
      report.Line("Echo delay",
                  std::string(prompt ? "OK: " : "SLOW: ") + std::to_string(Ms(worst)) +
                      " ms at worst of " + std::to_string(kEchoDelayRuns),
                  prompt ? ""
                  : identity.latencyAdvice.empty()
                      ? "answers reach the module that much late: lower "
                        "the adapter's latency timer to 1 ms"
                      : identity.latencyAdvice);
    } else if (nothingCame) {
      report.Line("Echo", kNoEcho,
                  "plug the adapter into the car's diagnostic socket: it needs the 12 V there");
    } else {
      report.Line("Echo", "FAIL: garbled (not the pattern)", "a wrong rate or wrong wiring");
    }
    if (!echo) return;

    // The rates the chip really makes, whatever the driver reads back.
    ecuRate = MeasureRate(probe, kEcuBaud, kRateBytesFast);
    if (interrupted()) return;
    pulseRate = MeasureRate(probe, kPulseByteBaud, kRateBytesSlow);
    if (interrupted() || probe.Failed(line.Configure(kEcuBaud))) return;
    ReportRate(report, ecuRate, kEcuBaud,
               "the ECU talks at 10400 bit/s: this adapter cannot talk to it");
    ReportRate(report, pulseRate, kPulseByteBaud, "no fast-initialisation pulse by a 0x00 byte");

    // The break, judged as the learning run judges it; a miss far beyond a
    // correction counts only when the next pulse misses as far.
    PulseJudge judge;
    pulse = MakeBreak(probe);
    if (interrupted()) return;
    evidence = judge.Judge(pulse);
    if (evidence == BreakEvidence::None && !PulseJudge::LowTimeIsTheModules(pulse)) {
      clock.Sleep(kRestBeforePulseMs);
      if (interrupted()) return;
      pulse = MakeBreak(probe);
      if (interrupted()) return;
      evidence = judge.Judge(pulse);
    }
  };
  {
    // Timed as a learning run's wake-up is: what a busy machine does to it
    // shows here as it will there.
    const TimingFrame frame(priority, clock, [&](const PriorityGrant& grant) {
      report.Line("Priority", GrantText(grant),
                  grant.Granted() ? ""
                                  : "the times below may be this machine's, not the adapter's; "
                                    "see the module's notes on real-time priority");
    });
    measureInFrame();
  }
  if (interrupted()) return endEarly();

  if (echo) ReportBreak(report, evidence, pulse, probe.rx[0]);

  bool commandAdapter = false;
  if (!echo) {
    const CommandAdapterAnswer asked = AskCommandAdapter(line, kEcuBaud, stopped);
    probe.Failed(asked.failure);
    if (interrupted()) return endEarly();
    const std::string& named = asked.named;
    commandAdapter = !named.empty();
    if (commandAdapter) {
      report.Line("Command adapter", named,
                  "command adapters (ELM327 and the like) cannot make these wake-ups: use a plain "
                  "K-Line cable");
    } else {
      report.Line("Command adapter", "none answered ATI");
    }
  }
  line.Close();

  // What a learning run on this adapter will do: the same judge decides there.
  if (nothingCame && !commandAdapter) {
    report.Line("Fast initialisation", kNoEcho);
    report.Line("5-baud initialisation", kNoEcho);
    return checkCannotJudge;
  }
  const bool talks = echo && RateHolds(ecuRate, kEcuBaud);
  const WakeUpPlan plan = PlanOf(talks, talks && RateHolds(pulseRate, kPulseByteBaud), evidence);
  report.Line("Fast initialisation", plan.fast);
  report.Line("5-baud initialisation", plan.fiveBaud);
  return plan.fast != "no" || plan.fiveBaud != "no" ? checkWakeUpPossible : checkNoWakeUp;
}

int RunAdapterCheckOnPort(const std::string& portName, std::ostream& out,
                          const std::function<bool()>& stopRequested) {
  ModulePlatform platform(portName);
  const TWorkerPlatform system = platform.WorkerPlatform();
  return RunAdapterCheck(portName, system.line, system.clock, system.priority, out, stopRequested);
}

}  // namespace offaccel
