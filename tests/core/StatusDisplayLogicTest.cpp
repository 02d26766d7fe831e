// What the window shows of the control block, whatever toolkit draws it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "platform/Utf8.h"
#include "shell/core/FormLogic.h"
#include "support/RecordingFormView.h"
#include "worker/TControlBlock.h"

namespace offaccel {
namespace {

using test::RecordingFormView;
using C = TFormControl;

struct FormRig {
  FormRig() { view.logic = &logic; }
  TControlBlock ctl;
  RecordingFormView view;
  TFormLogic logic{ctl, view};
};

constexpr const char* kWaiting = "Подождите завершения работы функции!";

// Port failures as each system codes them.
#ifdef _WIN32
constexpr int32_t kNoSuchPort = 2;   // ERROR_FILE_NOT_FOUND
constexpr int32_t kDenied = 5;       // ERROR_ACCESS_DENIED: at the open, another program holds it
constexpr int32_t kGone = 22;        // ERROR_BAD_COMMAND: the adapter pulled out
constexpr int32_t kTimedOut = 1460;  // ERROR_TIMEOUT
constexpr const char* kTimedOutInUse =
    "Ошибка при проведении обучения. Порт отказал во время обмена:\r\nсистемная ошибка 1460, "
    "подробности в протоколе.";
#else
constexpr int32_t kNoSuchPort = ENOENT;
constexpr int32_t kDenied = EBUSY;
constexpr int32_t kGone = EIO;
constexpr int32_t kTimedOut = ETIMEDOUT;
static_assert(ETIMEDOUT == 110);
constexpr const char* kTimedOutInUse =
    "Ошибка при проведении обучения. Порт отказал во время обмена:\r\nсистемная ошибка 110, "
    "подробности в протоколе.";
#endif
// Neither system's code for any failure a mechanic can mend at the open
// (EMLINK, ERROR_GEN_FAILURE).
constexpr int32_t kOtherAtOpen = 31;

TEST(StatusDisplayLogic, PhaseTexts) {
  FormRig rig;
  rig.ctl.PortName = "COM3";
  const struct {
    uint8_t phase;
    int32_t done;
    int32_t ms;
    const char* text;
  } cases[] = {
      {phOpen, 0, 0, "Открытие COM3"},
      {ph5Baud, 0, 0, "Инициализация 5 baud"},
      {phFast, 0, 0, "Инициализация Fast"},
      {phExchange, 0, 1234, "Обмен (- мс)"},
      {phExchange, 1, 1234, "Обмен (1234 мс)"},
      {phElm, 0, 0, "Инициализация ELM"},
      {6, 0, 0, "Инициализация ELM"},  // no text of its own: unchanged
      {phIdle, 0, 0, "Простой"},
      {200, 0, 0, "Простой"},
  };
  for (const auto& c : cases) {
    rig.ctl.Phase = c.phase;
    rig.ctl.ExchangeDone = c.done;
    rig.ctl.ExchangeMs = c.ms;
    rig.logic.Timer1Timer();
    EXPECT_EQ(rig.view.text[C::Label2], c.text) << int(c.phase);
    EXPECT_TRUE(rig.view.timerEnabled);  // enabled again after every tick
  }
  // Nothing else changes while no run was started.
  EXPECT_EQ(rig.view.text[C::Label5], "OFF ACCEL PO SIG.");
  EXPECT_EQ(rig.view.text[C::Button2], "Выход");
}

TEST(StatusDisplayLogic, OutcomeTable) {
  const char* const kNoAnswer =
      "Ошибка при проведении обучения. Нет ответа от блока\r\nуправления.";
  const char* const kConditions =
      "Ошибка при проведении обучения. Не выполнены условия:\r\nзажигание включено, двигатель "
      "заглушен, педаль газа отпущена.";
  const struct {
    uint8_t progress;
    int32_t linkStatus;
    const char* text;  // nullptr: the waiting text stays, in the normal colour
    std::optional<TRgb> colour;
    uint8_t negativeCode = 0;
    int32_t osError = 0;    // the port's failure
    int32_t openError = 0;  // the same code: the open failed; 0: a call on the open port
    uint8_t traceOn = 0;
  } cases[] = {
      {0, lsNoAdapter, "Ошибка при проведении обучения. Нет связи с адаптером.", kFailureRed},
      {0, lsNoEcu, "Ошибка при проведении обучения. Нет связи с блоком управления.", kFailureRed},
      {0, 0, "Ошибка при проведении обучения.", kFailureRed},
      // What the worker found the adapter cannot do (the rig's port runs at
      // 14400 bit/s where the ECU's 10400 is asked).
      {0, lsForeignRate,
       "Ошибка при проведении обучения. Адаптер даёт 14400 бит/с\r\nвместо 10400 бит/с блока "
       "управления: нужен другой адаптер.",
       kFailureRed},
      {0, lsNo5Baud,
       "Ошибка при проведении обучения. Адаптер не может выполнить\r\nинициализацию 5 baud: "
       "нужен другой адаптер K-Line.",
       kFailureRed},
      {0, lsNoFastInit,
       "Ошибка при проведении обучения. Адаптер не может выполнить\r\nинициализацию Fast: нужен "
       "другой адаптер K-Line.",
       kFailureRed},
      {0, lsCommandAdapter,
       "Ошибка при проведении обучения. Это адаптер типа ELM327,\r\nа нужен простой адаптер "
       "K-Line.",
       kFailureRed},
      // An adapter that gives back other bytes than were sent, or them twice.
      {0, lsBadEcho,
       "Ошибка при проведении обучения. Адаптер возвращает\r\nдругие байты, чем отправил "
       "модуль: нужен другой адаптер.",
       kFailureRed},
      // More than the echo came back, none of it readable.
      {0, lsUnreadAnswer,
       "Ошибка при проведении обучения. Ответ блока управления\r\nне распознан: помехи на линии "
       "или другой протокол.",
       kFailureRed},
      // The port failed, and the attempt found nothing before: why, as the
      // mechanic can mend it.
      {0, 0,
       "Ошибка при проведении обучения. Порт не открылся:\r\nнет такого порта: адаптер не "
       "подключён или имя неверно.",
       kFailureRed, 0, kNoSuchPort, kNoSuchPort},
      {0, 0,
       "Ошибка при проведении обучения. Порт не открылся:\r\nпорт занят другой программой: "
       "закройте её.",
       kFailureRed, 0, kDenied, kDenied},
#ifdef _WIN32
      // Refused at the open, the port is held; on the open port it is gone.
      {0, 0,
       "Ошибка при проведении обучения. Порт отказал во время обмена:\r\nадаптер отключён? "
       "Подключите его и повторите обучение.",
       kFailureRed, 0, kDenied, 0},
#else
      {0, 0,
       "Ошибка при проведении обучения. Порт не открылся:\r\nнет прав доступа к порту: в "
       "Linux нужна группа dialout.",
       kFailureRed, 0, EACCES, EACCES},
      // The code of an adapter pulled out, but at the open: no sign that it was there.
      {0, 0, "Ошибка при проведении обучения. Порт не открылся:\r\nсистемная ошибка 5.",
       kFailureRed, 0, EIO, EIO},
#endif
      {0, 0,
       "Ошибка при проведении обучения. Порт отказал во время обмена:\r\nадаптер отключён? "
       "Подключите его и повторите обучение.",
       kFailureRed, 0, kGone, 0},
      {0, 0, "Ошибка при проведении обучения. Порт не открылся:\r\nсистемная ошибка 31.",
       kFailureRed, 0, kOtherAtOpen, kOtherAtOpen},
      // Only a trace that is written holds the system's text.
      {0, 0, kTimedOutInUse, kFailureRed, 0, kTimedOut, 0, 1},
      // What the attempt found before its port failed comes first.
      {0, lsNoEcu, "Ошибка при проведении обучения. Нет связи с блоком управления.", kFailureRed, 0,
       kGone, 0},
      {0, lsBadEcho,
       "Ошибка при проведении обучения. Адаптер возвращает\r\nдругие байты, чем отправил "
       "модуль: нужен другой адаптер.",
       kFailureRed, 0, kGone, 0},
      {3, 0, kNoAnswer, kFailureRed, 0, kGone, 0},
      {0, 9, nullptr, std::nullopt},
      {1, lsNoEcu,
       "Ошибка при проведении обучения. Возможно блок управления\r\nне поддерживает такую "
       "функцию.",
       kFailureRed},
      // A refusal names no cause the mechanic can mend: the same text.
      {1, 0,
       "Ошибка при проведении обучения. Возможно блок управления\r\nне поддерживает такую "
       "функцию.",
       kFailureRed, 0x12},
      // The learning refused for its conditions: what to put right.
      {1, 0, kConditions, kFailureRed, 0x22},
      {13, 0, kConditions, kFailureRed, 0x22},
      {1, 0,
       "Ошибка при проведении обучения. Блок управления занят:\r\nповторите обучение через "
       "несколько секунд.",
       kFailureRed, 0x21},
      {3, 0, kNoAnswer, kFailureRed},
      // 5 and 9: only the stop or only the results answer; not confirmed either.
      {5, 0, kNoAnswer, kFailureRed},
      {7, 0, kNoAnswer, kFailureRed},
      {9, 0, kNoAnswer, kFailureRed},
      {11, 0, kNoAnswer, kFailureRed},
      {13, 0, kNoAnswer, kFailureRed},
      {15, lsNoEcu, "Обучение 3102 проведено успешно.", kSuccessGreen},
      {15, 0, "Обучение 3102 проведено успешно.", kSuccessGreen, 0x22},
      {0x21, 0, nullptr, std::nullopt},
      {2, 0, nullptr, std::nullopt, 0x22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.progress) << "/" << c.linkStatus << "/" << c.osError
                                    << "/" << c.openError);
    FormRig rig;
    rig.logic.Button1Click();
    ASSERT_EQ(rig.view.text[C::Label5], kWaiting);
    rig.ctl.Progress = c.progress;
    rig.ctl.LinkStatus = c.linkStatus;
    rig.ctl.NegativeCode = c.negativeCode;
    rig.ctl.OpenError = c.openError;
    rig.ctl.OsError = c.osError;
    rig.ctl.TraceOn = c.traceOn;
    rig.ctl.ForeignRate = 14400;
    rig.ctl.EcuRate = 10400;
    rig.ctl.ClearCommandBits(cmdRun);  // the worker has finished
    rig.logic.Timer1Timer();
    EXPECT_EQ(rig.view.text[C::Label5], c.text ? c.text : kWaiting);
    // Label5 has room for two lines as long as the longest of the window's
    // own texts.
    const std::string_view shown = c.text ? c.text : "";
    const std::size_t lineBreak = shown.find("\r\n");
    EXPECT_LE(Utf8CodePointCount(shown.substr(0, lineBreak)), 62u);
    if (lineBreak != std::string_view::npos) {
      EXPECT_EQ(shown.find("\r\n", lineBreak + 2), std::string_view::npos);
      EXPECT_LE(Utf8CodePointCount(shown.substr(lineBreak + 2)), 62u);
    }
    if (c.colour) {
      EXPECT_EQ(rig.view.colour[C::Label5], *c.colour);
    } else {
      EXPECT_EQ(rig.view.colour.count(C::Label5), 0u);
    }
    EXPECT_EQ(rig.view.text[C::Button2], "OK");
    EXPECT_FALSE(rig.view.visible[C::Label3]);
    EXPECT_FALSE(rig.logic.Started());

    // The outcome is shown once; later ticks leave it alone.
    const int changes = rig.view.textChanges;
    rig.ctl.Progress = prAll;
    rig.logic.Timer1Timer();
    EXPECT_EQ(rig.view.textChanges, changes + 1);  // the phase line only
    EXPECT_EQ(rig.view.text[C::Label5], c.text ? c.text : kWaiting);
  }
}

TEST(StatusDisplayLogic, CounterShowsWholeTicksOfTen) {
  FormRig rig;
  rig.logic.Button1Click();
  EXPECT_TRUE(rig.view.visible[C::Label3]);
  for (int tick = 1; tick <= 9; ++tick) {
    rig.logic.Timer1Timer();
    EXPECT_EQ(rig.view.text[C::Label3], "0") << tick;
  }
  rig.logic.Timer1Timer();
  EXPECT_EQ(rig.view.text[C::Label3], "1");
  EXPECT_EQ(rig.logic.Tenths(), 10);
  EXPECT_EQ(rig.view.text[C::Button2], "Выход");  // still running
  EXPECT_TRUE(rig.logic.Started());
}

TEST(StatusDisplayLogic, TickRestsBeforeTheTimerRunsAgain) {
  FormRig rig;
  rig.logic.Timer1Timer();
  ASSERT_EQ(rig.view.timerSwitches.size(), 2u);
  EXPECT_FALSE(rig.view.timerSwitches[0].first);
  EXPECT_TRUE(rig.view.timerSwitches[1].first);
  EXPECT_GE(rig.view.timerSwitches[1].second - rig.view.timerSwitches[0].second,
            std::chrono::milliseconds(20));
}

TEST(StatusDisplayLogic, StartCanBePressedOnce) {
  FormRig rig;
  rig.ctl.Command = cmdAlive;
  rig.view.visible[C::Button1] = true;  // as after a good start-up
  rig.logic.Button1Click();
  EXPECT_EQ(int(rig.ctl.Command.load()), int(static_cast<int16_t>(cmdAlive | cmdRun)));
  EXPECT_TRUE(rig.logic.Started());
  EXPECT_FALSE(rig.view.visible[C::Button1]);
  EXPECT_TRUE(rig.view.visible[C::Label3]);
  EXPECT_EQ(rig.view.text[C::Label5], kWaiting);
  EXPECT_EQ(rig.logic.Tenths(), 0);

  rig.ctl.ClearCommandBits(cmdRun);  // the run is over
  rig.logic.Timer1Timer();
  EXPECT_FALSE(rig.view.visible[C::Button1]);  // never offered again
  EXPECT_EQ(rig.view.text[C::Button2], "OK");

  // A press that reaches the hidden button anyway (a queued click, a key on
  // the focused control) starts nothing.
  rig.logic.Button1Click();
  EXPECT_FALSE(rig.ctl.RunRequested());
  EXPECT_FALSE(rig.logic.Started());
  EXPECT_EQ(rig.view.text[C::Label5], "Ошибка при проведении обучения.");
}

}  // namespace
}  // namespace offaccel
