// The window's layout and what it shows of the control block.
#include <QtTest>

#include "shell/TForm1.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// Plays the worker's part by writing control block fields directly, then calls the form's slots by
// hand and compares the texts, colours and visibility that result. No worker thread runs, and a
// case that never enters the event loop gets no ticks beyond the ones it makes, so tick counts are
// exact. The form is built on a reference to the block, so each case declares the block first and
// lets it outlive the form. Most cases leave the window hidden and ask isVisibleTo; the mouse
// click case has to show it.
class StatusDisplayTest : public QObject {
  Q_OBJECT

 private:
  // Reads the palette role a label draws its text with, so the colour can be checked without
  // painting anything.
  static QColor TextColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
  }

 private slots:
  void LayoutFollowsTheFormDescription() {
    TControlBlock ctl;
    TForm1 form(ctl);
    QCOMPARE(form.windowTitle(), QStringLiteral("OFF ACCEL PO SIG"));
    QCOMPARE(form.size(), QSize(506, 151));
    // Equal limits are what keep the user from resizing the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    // Qt::Tool shares bits with other window types, so the type is masked out and compared whole;
    // testFlag could not tell them apart as clearly.
    QVERIFY((flags & Qt::WindowType_Mask) == Qt::Tool);
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Qt does not set this by default for tool windows; without it, closing the window would not
    // end the application.
    QVERIFY(form.testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);

    const struct {
      QWidget* widget;
      const char* name;
      QPoint pos;
      QSize size;  // empty: sizes itself to its text
      // Visibility relative to the form: isVisible would be false for every control while the form
      // itself is hidden.
      bool visible;
    } controls[] = {
        {form.Label1, "Label1", {8, 128}, {47, 16}, true},
        {form.Label2, "Label2", {64, 128}, {}, true},
        {form.Label5, "Label5", {8, 8}, {}, true},
        {form.Label3, "Label3", {205, 56}, {103, 38}, false},
        {form.Button1, "Button1", {344, 120}, {75, 25}, false},
        {form.Button2, "Button2", {424, 120}, {75, 25}, true},
    };
    for (const auto& c : controls) {
      QCOMPARE(c.widget->objectName(), QString::fromLatin1(c.name));
      QCOMPARE(form.findChild<QWidget*>(QString::fromLatin1(c.name)), c.widget);
      QCOMPARE(c.widget->pos(), c.pos);
      // A default QSize is -1 by -1 and counts as empty, which skips labels whose size depends on
      // the installed fonts.
      if (!c.size.isEmpty()) QCOMPARE(c.widget->size(), c.size);
      QCOMPARE(c.widget->isVisibleTo(&form), c.visible);
    }
    for (QLabel* label : {form.Label1, form.Label2, form.Label5, form.Label3}) {
      QCOMPARE(label->font().family(), QStringLiteral("Arial"));
      QVERIFY(label->font().bold());
      QCOMPARE(label->font().pixelSize(), label == form.Label3 ? 33 : 13);
    }
    QCOMPARE(form.Label1->text(), QStringLiteral("Device:"));
    QCOMPARE(form.Label2->text(), QStringLiteral("Простой"));
    QCOMPARE(form.Label5->text(), QStringLiteral("OFF ACCEL PO SIG."));
    QCOMPARE(form.Label3->text(), QStringLiteral("0"));
    QCOMPARE(form.Label3->alignment(), Qt::AlignCenter);
    QCOMPARE(form.Label3->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(form.Button1->text(), QStringLiteral("Начать"));
    QCOMPARE(form.Button2->text(), QStringLiteral("Выход"));
    QCOMPARE(form.Timer1->objectName(), QStringLiteral("Timer1"));
    QCOMPARE(form.Timer1->interval(), 100);
    QVERIFY(form.Timer1->isActive());
  }

  void PhaseTexts() {
    TControlBlock ctl;
    ctl.PortName = "COM3";
    TForm1 form(ctl);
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
    // The rows share one form and their order matters: phase 6 passes because the phElm row before
    // it left its text standing. ExchangeMs is 1234 in both exchange rows, but shows as a dash
    // until ExchangeDone is nonzero.
    for (const auto& c : cases) {
      ctl.Phase = c.phase;
      ctl.ExchangeDone = c.done;
      ctl.ExchangeMs = c.ms;
      form.Timer1Timer();
      QCOMPARE(form.Label2->text(), QString::fromUtf8(c.text));
      QVERIFY(form.Timer1->isActive());  // enabled again after every tick
    }
  }

  // LinkStatus decides the text only at progress 0: lsNoEcu gives the "no link" text there, but
  // the "not supported" text at progress 1 and success at 15. Each row needs a fresh form, because
  // a finished run leaves its text and colour behind.
  void OutcomeTable() {
    const QColor red(255, 0, 0), green(0, 128, 0);
    const QString unchanged = QStringLiteral("Подождите завершения работы функции!");
    const struct {
      uint8_t progress;
      int32_t linkStatus;
      const char* text;  // nullptr: the waiting text stays
      QColor colour;
    } cases[] = {
        {0, lsNoAdapter, "Ошибка при проведении обучения. Нет связи с адаптером.", red},
        {0, lsNoEcu, "Ошибка при проведении обучения. Нет связи с блоком управления.", red},
        {0, 0, "Ошибка при проведении обучения.", red},
        {0, 7, nullptr, {}},
        {1, lsNoEcu,
         "Ошибка при проведении обучения. Возможно блок управления\nне поддерживает такую функцию.",
         red},
        {3, 0, "Ошибка при проведении обучения. Нет ответа от блока\nуправления.", red},
        {5, 0, "Ошибка при проведении обучения. Нет ответа от блока\nуправления.", red},
        {7, 0, "Ошибка при проведении обучения. Нет ответа от блока\nуправления.", red},
        {9, 0, "Ошибка при проведении обучения. Нет ответа от блока\nуправления.", red},
        {11, 0, "Ошибка при проведении обучения. Нет ответа от блока\nуправления.", red},
        {13, 0, "Ошибка при проведении обучения. Нет ответа от блока\nуправления.", red},
        {15, lsNoEcu, "Обучение 3102 проведено успешно.", green},
        {0x21, 0, nullptr, {}},
    };
    for (const auto& c : cases) {
      TControlBlock ctl;
      TForm1 form(ctl);
      const QColor normal = TextColour(form.Label5);
      form.Button1Click();
      QCOMPARE(form.Label5->text(), unchanged);
      ctl.Progress = c.progress;
      ctl.LinkStatus = c.linkStatus;
      // Button1Click set this bit; a started form that finds it cleared takes the run as ended, so
      // the outcome fields are filled in first.
      ctl.ClearCommandBits(cmdRun);  // the worker has finished
      form.Timer1Timer();
      QCOMPARE(form.Label5->text(), c.text ? QString::fromUtf8(c.text) : unchanged);
      QCOMPARE(TextColour(form.Label5), c.text ? c.colour : normal);
      // The end of the run is shown even for rows without a text of their own, such as progress
      // 0x21.
      QCOMPARE(form.Button2->text(), QStringLiteral("OK"));
      QVERIFY(!form.Label3->isVisibleTo(&form));
      QVERIFY(!form.Started);
    }
  }

  // The label shows Tenths divided by ten, rounded down: 9 ticks give 0, the tenth gives 1. It
  // counts ticks, not measured time.
  void CounterShowsWholeTicksOfTen() {
    TControlBlock ctl;
    TForm1 form(ctl);
    form.Button1Click();
    QVERIFY(form.Label3->isVisibleTo(&form));
    for (int tick = 1; tick <= 9; ++tick) {
      form.Timer1Timer();
      QCOMPARE(form.Label3->text(), QStringLiteral("0"));
    }
    form.Timer1Timer();
    QCOMPARE(form.Label3->text(), QStringLiteral("1"));
    QCOMPARE(form.Tenths, 10);
    QCOMPARE(form.Button2->text(), QStringLiteral("Выход"));  // still running
  }

  void TickTakesItsPauseBeforeTheTimerRestarts() {
    TControlBlock ctl;
    TForm1 form(ctl);
    QElapsedTimer elapsed;
    elapsed.start();
    form.Timer1Timer();
    QVERIFY(elapsed.elapsed() >= 20);
    // Restarting before the 20 ms pause would leave at most about 80 of the 100 ms; a stopped
    // timer would report -1.
    QCOMPARE(form.Timer1->remainingTime() > 80, true);  // a full interval from the restart
  }

  void StartCanBePressedOnce() {
    TControlBlock ctl;
    TForm1 form(ctl);
    form.Button1->show();  // as after a good start-up
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A real click also covers the connection from the button to its slot, which a direct call
    // would bypass.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QVERIFY(ctl.RunRequested());
    QVERIFY(form.Started);
    QVERIFY(!form.Button1->isVisible());
    QVERIFY(form.Label3->isVisible());
    QCOMPARE(form.Label5->text(), QStringLiteral("Подождите завершения работы функции!"));

    ctl.ClearCommandBits(cmdRun);
    form.Timer1Timer();
    QVERIFY(!form.Button1->isVisible());  // never offered again
    QCOMPARE(form.Button2->text(), QStringLiteral("OK"));
  }

  void StartKeepsTheWorkersBits() {
    TControlBlock ctl;
    ctl.Command = cmdAlive;
    TForm1 form(ctl);
    form.Button1Click();
    // Start has to OR its bit in, since a plain store would wipe cmdAlive. The expected value is
    // narrowed to 16 bits so that both sides widen to int with the same sign.
    QCOMPARE(int(ctl.Command.load()), int(static_cast<int16_t>(cmdAlive | cmdRun)));
  }
};

}  // namespace offaccel

// Supplies the application object that widgets need before they can be built, then runs each
// private slot as a test.
QTEST_MAIN(offaccel::StatusDisplayTest)
#include "StatusDisplayTest.moc"
