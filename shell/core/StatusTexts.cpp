#include "shell/core/StatusTexts.h"

#include "worker/NegativeResponse.h"
#include "worker/TControlBlock.h"

namespace offaccel {

std::optional<std::string> PhaseText(uint8_t phase, int32_t exchangeDone, int32_t exchangeMs,
                                     std::string_view portName) {
  switch (phase) {
    case phIdle:
      return "Простой";
    case phOpen:
      return "Открытие " + std::string(portName);
    case ph5Baud:
      return "Инициализация 5 baud";
    case phFast:
      return "Инициализация Fast";
    case phExchange:
      if (exchangeDone != 0) return "Обмен (" + std::to_string(exchangeMs) + " мс)";
      return "Обмен (- мс)";
    case phElm:
      return "Инициализация ELM";
    default:
      return std::nullopt;
  }
}

TOutcomeFacts OutcomeFactsOf(const TControlBlock& ctl, bool stopped) {
  const int32_t osError = ctl.OsError.load();
  return TOutcomeFacts{.progress = ctl.Progress.load(),
                       .linkStatus = ctl.LinkStatus.load(),
                       .negativeCode = ctl.NegativeCode.load(),
                       .foreignRate = ctl.ForeignRate.load(),
                       .ecuRate = ctl.EcuRate.load(),
                       .stoppedBeforeOutcome = stopped && ctl.AttemptsEnded.load() == 0,
                       .osError = osError,
                       .portCall = FailedCall(osError, ctl.OpenError.load()),
                       .traceOn = ctl.TraceOn == 1};
}

namespace {

constexpr std::string_view kFailed = "Ошибка при проведении обучения.";

TOutcomeText Failure(std::string_view rest) {
  return TOutcomeText{std::string(kFailed) + std::string(rest), false};
}

// Why the port failed, as a mechanic can mend it; the system's own text is
// in the trace and on automation mode's standard error.
std::string PortFailureReason(const TOutcomeFacts& facts) {
  switch (PortFailureKindOf(facts.osError, facts.portCall)) {
    case PortFailureKind::NoSuchPort:
      return "нет такого порта: адаптер не подключён или имя неверно.";
    case PortFailureKind::NoPermission:
      return "нет прав доступа к порту: в Linux нужна группа dialout.";
    case PortFailureKind::Busy:
      return "порт занят другой программой: закройте её.";
    case PortFailureKind::DeviceGone:
      return "адаптер отключён? Подключите его и повторите обучение.";
    case PortFailureKind::Other:
      break;
  }
  return "системная ошибка " + std::to_string(facts.osError) +
         (facts.traceOn ? ", подробности в протоколе." : ".");
}

// A port that failed, when the attempt found nothing of the link before.
TOutcomeText PortOutcome(const TOutcomeFacts& facts) {
  const std::string_view call = facts.portCall == PortCall::Open
                                    ? " Порт не открылся:\r\n"
                                    : " Порт отказал во время обмена:\r\n";
  return Failure(std::string(call) + PortFailureReason(facts));
}

// What the worker found of the adapter, when the ECU confirmed nothing.
std::optional<TOutcomeText> LinkOutcome(const TOutcomeFacts& facts) {
  switch (facts.linkStatus) {
    case 0:
      // Each attempt starts afresh, so a port failing in the last one stands
      // in place of an earlier attempt's "no ECU": the mechanic must mend
      // the port before the ECU can be looked for. A finding of the same
      // attempt (the cases below) comes before its port failure.
      if (facts.osError != 0) return PortOutcome(facts);
      return Failure("");
    case lsNoAdapter:
      return Failure(" Нет связи с адаптером.");
    case lsNoEcu:
      return Failure(" Нет связи с блоком управления.");
    case lsForeignRate:
      return Failure(" Адаптер даёт " + std::to_string(facts.foreignRate) + " бит/с\r\nвместо " +
                     std::to_string(facts.ecuRate) +
                     " бит/с блока управления: нужен другой адаптер.");
    case lsNo5Baud:
      return Failure(
          " Адаптер не может выполнить\r\nинициализацию 5 baud: нужен другой адаптер K-Line.");
    case lsNoFastInit:
      return Failure(
          " Адаптер не может выполнить\r\nинициализацию Fast: нужен другой адаптер K-Line.");
    case lsCommandAdapter:
      return Failure(" Это адаптер типа ELM327,\r\nа нужен простой адаптер K-Line.");
    case lsBadEcho:
      return Failure(
          " Адаптер возвращает\r\nдругие байты, чем отправил модуль: нужен другой адаптер.");
    case lsUnreadAnswer:
      return Failure(
          " Ответ блока управления\r\nне распознан: помехи на линии или другой протокол.");
    default:
      return std::nullopt;
  }
}

// What the ECU's refusal tells the mechanic to do, where it tells anything.
std::optional<TOutcomeText> RefusalOutcome(uint8_t negativeCode) {
  switch (negativeCode) {
    case nrConditionsNotCorrect:
      return Failure(
          " Не выполнены условия:\r\nзажигание включено, двигатель заглушен, педаль газа "
          "отпущена.");
    case nrBusyRepeatRequest:
      return Failure(" Блок управления занят:\r\nповторите обучение через несколько секунд.");
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<TOutcomeText> OutcomeText(const TOutcomeFacts& facts) {
  if (facts.stoppedBeforeOutcome) return TOutcomeText{"Обучение остановлено до результата.", false};
  if (facts.progress == prAll) return TOutcomeText{"Обучение 3102 проведено успешно.", true};
  if (facts.progress == 0) return LinkOutcome(facts);
  // An exchange that began but was not confirmed: the ECU's own reason first.
  // Without prStarted the worker never leaves a value.
  if (facts.progress > prAll || (facts.progress & prStarted) == 0) return std::nullopt;
  if (const auto refused = RefusalOutcome(facts.negativeCode)) return refused;
  if (facts.progress == prStarted) {
    return Failure(" Возможно блок управления\r\nне поддерживает такую функцию.");
  }
  // 3, 5, 7, 9, 11, 13: some answers confirmed, not all. 5 and 9 (the stop or
  // the results confirmed, not the start) leave the learning unconfirmed
  // too; the mechanic reads the same text as for the other incomplete answers.
  return Failure(" Нет ответа от блока\r\nуправления.");
}

std::string WithLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace offaccel
