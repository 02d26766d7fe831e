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
// The verdicts for both wake-ups, named as the window names them.
constexpr std::string_view kFastLine = "Инициализация Fast";
constexpr std::string_view k5BaudLine = "Инициализация 5 baud";
constexpr std::string_view kNo = "нет";
const std::string kNoEcho =
    "оценить нельзя: эха нет (нет 12 В на адаптере, или это не адаптер K-Line)";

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
  if (chip == "FTDI")
    return "микросхемы FTDI формируют break, 360 и 10400 bit/s: хороший кабель K-Line";
  if (chip == "CH340") {
    return "микросхемы CH340: Linux имитирует break, если у микросхемы нет регистра break (см. "
           "Break ниже); 360 и 10400 bit/s работают";
  }
  if (chip == "CP210x") {
    return "CP2102/2103 не работают на 10400 bit/s (CP2104 и CP2102N работают); надёжный выбор: "
           "кабель на FTDI";
  }
  if (chip == "PL2303") return "микросхемы PL2303 принимают не все скорости: см. скорости ниже";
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
      return "реального времени (" + grant.how + ")";
    case PriorityLevel::kRaised:
      return "повышенный (" + grant.how + ")";
    case PriorityLevel::kNormal:
      break;
  }
  return "обычный, ничего не предоставлено";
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
      (holds ? "OK: читается " : "ОШИБКА: читается ") + std::to_string(rate.readBack);
  if (rate.measured) {
    verdict += ", измерено " + std::to_string(*rate.measured);
  } else if (rate.noLineTime) {
    verdict += ", не измерено: эхо не заняло времени на линии";
  } else {
    verdict += ", не измерено: длинная последовательность вернулась не целиком";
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
  const std::string low = "низкий уровень " + std::to_string(pulse.measuredLowMs) +
                          " мс при заданных " + std::to_string(pulse.askedLowMs);
  switch (evidence) {
    case BreakEvidence::None:
      report.Line("Break", "OK: " + low + ", вернулся байт " + std::to_string(byteBack),
                  pulse.measuredLowMs == static_cast<uint32_t>(pulse.askedLowMs)
                      ? ""
                      : "обучение поправит свой импульс на эту разницу");
      return;
    case BreakEvidence::SlowClearCall:
    case BreakEvidence::FailedCall:
      report.Line("Break", "ОШИБКА: " + PulseJudge::Text(evidence, pulse) + " (" + low + ")",
                  "драйвер не выдерживает время break: обучение делает импульс байтом 0x00 на "
                  "360 bit/s, если эта скорость держится");
      return;
    case BreakEvidence::NoPulseByte:
      report.Line("Break", "СОМНИТЕЛЬНО: " + low + ", байт не вернулся",
                  "break может не доходить до линии: если он останется без ответа, обучение "
                  "сделает следующий импульс байтом 0x00 на 360 bit/s");
      return;
    case BreakEvidence::FarMissRepeated:
      report.Line("Break", "СОМНИТЕЛЬНО: " + PulseJudge::Text(evidence, pulse) + " (" + low + ")",
                  "если break останется без ответа, обучение сделает следующий импульс байтом "
                  "0x00 на 360 bit/s");
      return;
  }
}

// What a learning run through the adapter will do, by the same judge.
struct WakeUpPlan {
  std::string fast{kNo};
  std::string fiveBaud{kNo};
};

WakeUpPlan PlanOf(bool talks, bool bytePulse, BreakEvidence evidence) {
  WakeUpPlan plan;
  if (!talks) return plan;
  switch (evidence) {
    case BreakEvidence::None:
      plan.fast = "да, через break";
      plan.fiveBaud = "да";
      break;
    case BreakEvidence::SlowClearCall:
    case BreakEvidence::FailedCall:
      if (bytePulse) plan.fast = "да, байтом на 360 bit/s";
      break;
    case BreakEvidence::NoPulseByte:
      plan.fast = bytePulse ? "да, через break, иначе байтом на 360 bit/s"
                            : "да, через break, если он доходит до линии";
      plan.fiveBaud = "да, если break доходит до линии";
      break;
    case BreakEvidence::FarMissRepeated:
      if (bytePulse) plan.fast = "да, байтом на 360 bit/s, если break останется без ответа";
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
    report.Line("Порт " + shownName, "ОШИБКА: " + SystemErrorText(err),
                PortHint(shownName, err, PortCall::Open));
    return false;
  };
  if (!opened(line.Open(portName))) return checkPortFailed;
  if (!opened(line.Purge(purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear)) ||
      !opened(line.Configure(kEcuBaud)) || !opened(line.RaiseDtr())) {
    return checkPortFailed;
  }
  report.Line("Порт " + shownName, "OK: открыт");

  Probe probe{line, clock};
  // A port that fails once it is open has lost its device; a stop ends the
  // check with no verdict. Either way nothing more is judged.
  const auto interrupted = [&] { return probe.failure != 0 || stopped(); };
  const auto endEarly = [&] {
    if (probe.failure != 0) {
      report.Line("Порт " + shownName, "ОШИБКА: " + SystemErrorText(probe.failure),
                  PortHint(shownName, probe.failure, PortCall::InUse));
      return checkPortFailed;
    }
    report.Line("Проверка", "остановлена, без вывода");
    return checkCannotJudge;
  };
  if (stopped()) return endEarly();

  // What the system knows of the device.
  const AdapterIdentity identity = line.Identify();
  std::string advice = ChipAdvice(identity);
  if (!identity.latencyAdvice.empty()) {
    advice += (advice.empty() ? "" : "; ") + identity.latencyAdvice;
  }
  report.Line("Адаптер", AdapterIdentityText(identity), advice);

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
      report.Line("Эхо", "OK: тестовая последовательность вернулась в точности");
      const bool prompt = worst <= kLongestEchoDelay;
      report.Line("Задержка эха",
                  std::string(prompt ? "OK: " : "МЕДЛЕННО: ") + std::to_string(Ms(worst)) +
                      " мс, худшая из " + std::to_string(kEchoDelayRuns),
                  prompt ? ""
                  : identity.latencyAdvice.empty() ? "ответы приходят в модуль с таким опозданием: "
                                                     "уменьшите latency timer адаптера до 1 мс"
                                                   : identity.latencyAdvice);
    } else if (nothingCame) {
      report.Line(
          "Эхо", kNoEcho,
          "подключите адаптер к диагностическому разъёму автомобиля: ему нужны 12 В оттуда");
    } else {
      report.Line("Эхо", "ОШИБКА: искажено (не та последовательность)",
                  "неверная скорость или неверное подключение");
    }
    if (!echo) return;

    // The rates the chip really makes, whatever the driver reads back.
    ecuRate = MeasureRate(probe, kEcuBaud, kRateBytesFast);
    if (interrupted()) return;
    pulseRate = MeasureRate(probe, kPulseByteBaud, kRateBytesSlow);
    if (interrupted() || probe.Failed(line.Configure(kEcuBaud))) return;
    ReportRate(report, ecuRate, kEcuBaud,
               "блок управления работает на 10400 bit/s: этот адаптер не может с ним работать");
    ReportRate(report, pulseRate, kPulseByteBaud,
               "импульса быстрой инициализации байтом 0x00 не будет");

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
    // shows here as it will there. A stop while the priority is asked for
    // ends the check before it measures.
    const TimingFrame frame(
        priority, clock,
        [&](const PriorityGrant& grant) {
          report.Line("Приоритет", GrantText(grant),
                      grant.Granted() ? ""
                                      : "времена ниже могут быть временами этой машины, а не "
                                        "адаптера; см. примечания модуля о приоритете реального "
                                        "времени");
        },
        stopped);
    if (!frame.Stopped()) measureInFrame();
  }
  if (interrupted()) return endEarly();

  if (echo) ReportBreak(report, evidence, pulse, probe.rx[0]);

  bool commandAdapter = false;
  if (!echo) {
    const CommandAdapterAnswer asked = AskCommandAdapter(line, kEcuBaud, stopped);
    probe.Failed(asked.failure);
    if (interrupted()) return endEarly();
    commandAdapter = !asked.named.empty();
    if (commandAdapter) {
      report.Line("Командный адаптер", asked.named,
                  "командные адаптеры (ELM327 и подобные) не могут выполнить эти "
                  "инициализации: нужен простой кабель K-Line");
    } else {
      report.Line("Командный адаптер", "на ATI никто не ответил");
    }
  }

  // What a learning run on this adapter will do: the same judge decides there.
  if (nothingCame && !commandAdapter) {
    report.Line(kFastLine, kNoEcho);
    report.Line(k5BaudLine, kNoEcho);
    return checkCannotJudge;
  }
  const bool talks = echo && RateHolds(ecuRate, kEcuBaud);
  const WakeUpPlan plan = PlanOf(talks, talks && RateHolds(pulseRate, kPulseByteBaud), evidence);
  report.Line(kFastLine, plan.fast);
  report.Line(k5BaudLine, plan.fiveBaud);
  return plan.fast != kNo || plan.fiveBaud != kNo ? checkWakeUpPossible : checkNoWakeUp;
}

int RunAdapterCheckOnPort(const std::string& portName, std::ostream& out,
                          const std::function<bool()>& stopRequested) {
  ModulePlatform platform(portName);
  const TWorkerPlatform system = platform.WorkerPlatform();
  return RunAdapterCheck(portName, system.line, system.clock, system.priority, out, stopRequested);
}

}  // namespace offaccel
