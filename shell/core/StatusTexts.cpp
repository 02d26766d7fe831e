#include "shell/core/StatusTexts.h"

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

std::optional<TOutcomeText> OutcomeText(uint8_t progress, int32_t linkStatus) {
  switch (progress) {
    case 0:
      if (linkStatus == lsNoAdapter)
        return TOutcomeText{"Ошибка при проведении обучения. Нет связи с адаптером.", false};
      if (linkStatus == lsNoEcu)
        return TOutcomeText{"Ошибка при проведении обучения. Нет связи с блоком управления.",
                            false};
      if (linkStatus == 0) return TOutcomeText{"Ошибка при проведении обучения.", false};
      return std::nullopt;
    case prStarted:
      return TOutcomeText{
          "Ошибка при проведении обучения. Возможно блок управления\r\nне поддерживает такую "
          "функцию.",
          false};
    // 5 and 9: the ECU confirmed the stop or the results request but not the
    // start. The learning is not confirmed either way; the mechanic reads the
    // same text as for the other incomplete answers.
    case 3:
    case 5:
    case 7:
    case 9:
    case 11:
    case 13:
      return TOutcomeText{"Ошибка при проведении обучения. Нет ответа от блока\r\nуправления.",
                          false};
    case prAll:
      return TOutcomeText{"Обучение 3102 проведено успешно.", true};
    default:
      return std::nullopt;
  }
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
