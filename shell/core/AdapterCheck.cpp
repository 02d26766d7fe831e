#include "shell/core/AdapterCheck.h"

#include <chrono>
#include <string_view>

#include "platform/ErrorText.h"
#include "platform/EscapedText.h"
#include "shell/core/ModulePlatform.h"
#include "shell/core/PortFailure.h"
#include "worker/AdapterMeasurement.h"

namespace offaccel {

namespace {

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

long long Ms(std::chrono::nanoseconds t) {
  return std::chrono::round<std::chrono::milliseconds>(t).count();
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

void ReportIdentity(Report& report, const AdapterIdentity& identity) {
  std::string advice = ChipAdvice(identity);
  if (!identity.latencyAdvice.empty()) {
    advice += (advice.empty() ? "" : "; ") + identity.latencyAdvice;
  }
  report.Line("Адаптер", AdapterIdentityText(identity), advice);
}

void ReportPriority(Report& report, const PriorityGrant& grant) {
  report.Line("Приоритет", GrantText(grant),
              grant.Granted() ? ""
                              : "времена ниже могут быть временами этой машины, а не "
                                "адаптера; см. примечания модуля о приоритете реального "
                                "времени");
}

void ReportEcho(Report& report, const EchoFacts& echo, const AdapterIdentity& identity) {
  if (echo.exact) {
    report.Line("Эхо", "OK: тестовая последовательность вернулась в точности");
    const bool prompt = echo.Prompt();
    report.Line("Задержка эха",
                std::string(prompt ? "OK: " : "МЕДЛЕННО: ") + std::to_string(Ms(echo.worstDelay)) +
                    " мс, худшая из " + std::to_string(kEchoDelayRuns),
                prompt ? ""
                : identity.latencyAdvice.empty() ? "ответы приходят в модуль с таким опозданием: "
                                                   "уменьшите latency timer адаптера до 1 мс"
                                                 : identity.latencyAdvice);
  } else if (echo.moreBytes > 0) {
    report.Line("Эхо",
                "ОШИБКА: адаптер возвращает больше байтов, чем отправил модуль (" +
                    std::to_string(kEchoPatternBytes) + " и ещё " + std::to_string(echo.moreBytes) +
                    ")",
                "за лишними байтами не видно ответов блока управления: нужен другой адаптер");
  } else if (echo.nothingCame) {
    report.Line("Эхо", kNoEcho,
                "подключите адаптер к диагностическому разъёму автомобиля: ему нужны 12 В оттуда");
  } else {
    report.Line("Эхо",
                "ОШИБКА: адаптер возвращает другие байты, чем отправил модуль (не та "
                "последовательность)",
                "неверная скорость или неверное подключение");
  }
}

void ReportRate(Report& report, const MeasuredRate& rate, std::string_view advice) {
  const bool holds = rate.Holds();
  std::string verdict =
      (holds ? "OK: читается " : "ОШИБКА: читается ") + std::to_string(rate.readBack);
  if (rate.measured) {
    verdict += ", измерено " + std::to_string(*rate.measured);
  } else if (rate.noLineTime) {
    verdict += ", не измерено: эхо не заняло времени на линии";
  } else {
    verdict += ", не измерено: длинная последовательность вернулась не целиком";
  }
  report.Line(std::to_string(rate.asked) + " bit/s", verdict, holds ? std::string_view() : advice);
}

void ReportRates(Report& report, const MeasuredRate& ecuRate, const MeasuredRate& pulseRate) {
  ReportRate(report, ecuRate,
             "блок управления работает на 10400 bit/s: этот адаптер не может с ним работать");
  ReportRate(report, pulseRate, "импульса быстрой инициализации байтом 0x00 не будет");
}

void ReportBreak(Report& report, const BreakFacts& made) {
  const BreakPulse& pulse = made.pulse;
  const std::string low = "низкий уровень " + std::to_string(pulse.measuredLowMs) +
                          " мс при заданных " + std::to_string(pulse.askedLowMs);
  switch (made.evidence) {
    case BreakEvidence::None:
      report.Line("Break", "OK: " + low + ", вернулся байт " + std::to_string(made.byteBack),
                  pulse.measuredLowMs == static_cast<uint32_t>(pulse.askedLowMs)
                      ? ""
                      : "обучение поправит свой импульс на эту разницу");
      return;
    case BreakEvidence::SlowClearCall:
    case BreakEvidence::FailedCall:
      report.Line("Break", "ОШИБКА: " + BreakEvidenceText(made.evidence, pulse) + " (" + low + ")",
                  "драйвер не выдерживает время break: обучение делает импульс байтом 0x00 на "
                  "360 bit/s, если эта скорость держится");
      return;
    case BreakEvidence::NoPulseByte:
      report.Line("Break", "СОМНИТЕЛЬНО: " + low + ", байт не вернулся",
                  "break может не доходить до линии: если он останется без ответа, обучение "
                  "сделает следующий импульс байтом 0x00 на 360 bit/s");
      return;
    case BreakEvidence::FarMissRepeated:
      report.Line("Break",
                  "СОМНИТЕЛЬНО: " + BreakEvidenceText(made.evidence, pulse) + " (" + low + ")",
                  "если break останется без ответа, обучение сделает следующий импульс байтом "
                  "0x00 на 360 bit/s");
      return;
  }
}

void ReportCommandAdapter(Report& report, const AdapterFacts& facts) {
  const std::string& named = *facts.commandAdapter;
  if (named.empty() && facts.commandAdapterBytes == 0) {
    report.Line("Командный адаптер", "на ATI никто не ответил");
    return;
  }
  if (named.empty()) {
    // Something answered, in no command adapter's words: the bytes, so that
    // a person can tell noise, an echo or a device of another kind.
    report.Line("Командный адаптер", "нет: на ATI пришёл ответ не командного адаптера, байт: " +
                                         std::to_string(facts.commandAdapterBytes) +
                                         ", первые: " + facts.commandAdapterFirstBytes);
    return;
  }
  report.Line("Командный адаптер", named,
              "командные адаптеры (ELM327 и подобные) не могут выполнить эти "
              "инициализации: нужен простой кабель K-Line");
}

// Each step's facts in the person's words, as the step is taken.
void ReportStep(Report& report, const std::string& shownName, AdapterCheckStep step,
                const AdapterFacts& facts) {
  switch (step) {
    case AdapterCheckStep::Opened:
      report.Line("Порт " + shownName, "OK: открыт");
      return;
    case AdapterCheckStep::Identified:
      ReportIdentity(report, *facts.identity);
      return;
    case AdapterCheckStep::Prioritised:
      ReportPriority(report, *facts.grant);
      return;
    case AdapterCheckStep::Echoed:
      ReportEcho(report, *facts.echo, *facts.identity);
      return;
    case AdapterCheckStep::RatesMeasured:
      ReportRates(report, *facts.ecuRate, *facts.pulseRate);
      return;
    case AdapterCheckStep::BreakJudged:
      ReportBreak(report, *facts.breakPulse);
      return;
    case AdapterCheckStep::CommandAdapterAsked:
      ReportCommandAdapter(report, facts);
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

// The verdict for both wake-ups, which is what a learning run on this
// adapter will find, and the check's exit status.
int ReportVerdict(Report& report, const AdapterFacts& facts) {
  const bool commandAdapter = facts.commandAdapter && !facts.commandAdapter->empty();
  if (facts.echo->nothingCame && !commandAdapter) {
    report.Line(kFastLine, kNoEcho);
    report.Line(k5BaudLine, kNoEcho);
    return checkCannotJudge;
  }
  const bool talks = facts.echo->exact && facts.ecuRate->Holds();
  const WakeUpPlan plan =
      PlanOf(talks, talks && facts.pulseRate->Holds(),
             facts.breakPulse ? facts.breakPulse->evidence : BreakEvidence::None);
  report.Line(kFastLine, plan.fast);
  report.Line(k5BaudLine, plan.fiveBaud);
  return plan.fast != kNo || plan.fiveBaud != kNo ? checkWakeUpPossible : checkNoWakeUp;
}

// The last lines, for however the measuring ended, and the exit status.
int ReportEnd(Report& report, const std::string& shownName, const AdapterFacts& facts) {
  switch (facts.end) {
    case AdapterCheckEnd::OpenFailed:
    case AdapterCheckEnd::PortFailed: {
      const PortCall call =
          facts.end == AdapterCheckEnd::OpenFailed ? PortCall::Open : PortCall::InUse;
      report.Line("Порт " + shownName, "ОШИБКА: " + SystemErrorText(facts.portError),
                  PortHint(shownName, facts.portError, call));
      return checkPortFailed;
    }
    case AdapterCheckEnd::Stopped:
      report.Line("Проверка", "остановлена, без вывода");
      return checkStopped;
    case AdapterCheckEnd::Measured:
      break;
  }
  return ReportVerdict(report, facts);
}

}  // namespace

int RunAdapterCheck(const std::string& portName, SerialLine& line, Clock& clock,
                    ThreadPriority& priority, std::ostream& out,
                    const std::function<bool()>& stopRequested) {
  Report report(out);
  // The name as given may hold any bytes: shown harmlessly.
  const std::string shownName = OutsideText(portName);
  const AdapterFacts facts = MeasureAdapter(portName, line, clock, priority, stopRequested,
                                            [&](AdapterCheckStep step, const AdapterFacts& sofar) {
                                              ReportStep(report, shownName, step, sofar);
                                            });
  return ReportEnd(report, shownName, facts);
}

int RunAdapterCheckOnPort(const std::string& portName, std::ostream& out,
                          const std::function<bool()>& stopRequested) {
  ModulePlatform platform(portName);
  const TWorkerPlatform system = platform.WorkerPlatform();
  return RunAdapterCheck(portName, system.line, system.clock, system.priority, out, stopRequested);
}

}  // namespace offaccel
