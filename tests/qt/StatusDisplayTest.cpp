// The Qt window's layout, and how it draws and forwards what its logic decides.
#include <QtTest>
#include <cerrno>

#include "shell/qt/TForm1.h"
#include "worker/TControlBlock.h"

namespace offaccel {

class StatusDisplayTest : public QObject {
  Q_OBJECT

 private:
  // Reads the palette rather than painted pixels, so it also works on a form that was never shown.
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
    // Window types share bits, so the masked value is compared whole: testFlag(Qt::Tool) would
    // also accept a splash screen.
    QVERIFY((flags & Qt::WindowType_Mask) == Qt::Tool);
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Qt sets this by default only for plain windows. A tool window has to ask for it, or closing
    // it would not end the application.
    QVERIFY(form.testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);

    const struct {
      QWidget* widget;
      const char* name;
      QPoint pos;
      QSize size;  // empty: sizes itself to its text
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
      if (!c.size.isEmpty()) QCOMPARE(c.widget->size(), c.size);
      // The form is not shown here, so isVisible() would be false for every control; isVisibleTo()
      // tells whether it would appear along with the form.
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

  // The view draws what the logic sets: line breaks, colours on the
  // palette, labels that size themselves, the counter in its fixed box.
  void ViewDrawsWhatTheLogicSets() {
    const QColor red(255, 0, 0), green(0, 128, 0);
    const struct {
      uint8_t progress;
      const char* text;
      QColor colour;
    } cases[] = {
        {1,
         "Ошибка при проведении обучения. Возможно блок управления\nне поддерживает такую "
         "функцию.",
         red},
        {15, "Обучение 3102 проведено успешно.", green},
    };
    for (const auto& c : cases) {
      TControlBlock ctl;
      ctl.PortName = "COM3";
      ctl.Phase = phOpen;
      TForm1 form(ctl);
      const QColor normal = TextColour(form.Label5);
      // Taken while the label still holds its short idle text, to show later that it grew with the
      // longer one.
      const int phaseWidth = form.Label2->width();
      form.Button1Click();
      QVERIFY(form.Label3->isVisibleTo(&form));
      QCOMPARE(TextColour(form.Label5), normal);
      // Ten ticks of the 100 ms timer make one second, which moves the counter from 0 to 1.
      for (int tick = 0; tick < 10; ++tick) form.Timer1Timer();
      QCOMPARE(form.Label3->text(), QStringLiteral("1"));
      QCOMPARE(form.Label3->size(), QSize(103, 38));
      QCOMPARE(form.Label2->text(), QStringLiteral("Открытие COM3"));
      QVERIFY(form.Label2->width() > phaseWidth);

      ctl.Progress = c.progress;
      ctl.ClearCommandBits(cmdRun);  // the worker has finished
      form.Timer1Timer();
      QCOMPARE(form.Label5->text(), QString::fromUtf8(c.text));
      QCOMPARE(TextColour(form.Label5), c.colour);
      // The outcome may take two lines, so the label must have been resized after its text
      // changed.
      QCOMPARE(form.Label5->size(), form.Label5->sizeHint());
      QCOMPARE(form.Button2->text(), QStringLiteral("OK"));
      QVERIFY(!form.Label3->isVisibleTo(&form));
    }
  }

  // Every outcome, the ones naming the adapter or the ECU's refusal
  // included, stays inside the window's 506 pixels in the Arial-metric font.
  void EveryOutcomeFitsTheWindow() {
    const struct {
      uint8_t progress;
      int32_t linkStatus;
      uint8_t negativeCode;
      int32_t osError = 0;    // the port's failure
      int32_t openError = 0;  // the same code: the open failed
    } cases[] = {
        {0, lsNoEcu, 0},
        {0, lsForeignRate, 0},
        {0, lsNo5Baud, 0},
        {0, lsNoFastInit, 0},
        {0, lsCommandAdapter, 0},
        {0, lsBadEcho, 0},
        {0, lsUnreadAnswer, 0},
        {1, 0, 0},
        {1, 0, 0x22},
        {3, 0, 0x21},
        {3, 0, 0},
        // The port that failed, and why.
        {0, 0, 0, ENOENT, ENOENT},
        {0, 0, 0, EACCES, EACCES},
        {0, 0, 0, EBUSY, EBUSY},
        {0, 0, 0, EIO, 0},
        {0, 0, 0, ETIMEDOUT, 0},
        {0, 0, 0, EOVERFLOW, EOVERFLOW},
    };
    for (const auto& c : cases) {
      TControlBlock ctl;
      ctl.ForeignRate = 14400;
      ctl.EcuRate = 10400;
      ctl.TraceOn = 1;  // the longer text of a failure without a category
      TForm1 form(ctl);
      form.Button1Click();
      ctl.Progress = c.progress;
      ctl.LinkStatus = c.linkStatus;
      ctl.NegativeCode = c.negativeCode;
      ctl.OpenError = c.openError;
      ctl.OsError = c.osError;
      ctl.ClearCommandBits(cmdRun);
      form.Timer1Timer();
      QVERIFY(form.Label5->text().startsWith(QStringLiteral("Ошибка при проведении обучения.")));
      QVERIFY2(form.Label5->geometry().right() < 506, qPrintable(form.Label5->text()));
      QVERIFY2(form.Label5->geometry().bottom() < form.Label3->geometry().top(),
               qPrintable(form.Label5->text()));
    }
  }

  // The timer has been running since construction. Without a restart after the pause of at least
  // 20 ms, no more than 80 of its 100 ms would remain.
  void TickTakesItsPauseBeforeTheTimerRestarts() {
    TControlBlock ctl;
    TForm1 form(ctl);
    QElapsedTimer elapsed;
    elapsed.start();
    form.Timer1Timer();
    QVERIFY(elapsed.elapsed() >= 20);
    QCOMPARE(form.Timer1->remainingTime() > 80, true);  // a full interval from the restart
  }

  void StartCanBePressedOnce() {
    TControlBlock ctl;
    TForm1 form(ctl);
    form.Button1->show();  // as after a good start-up
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A real click also proves that the button is connected to its handler, which a direct
    // Button1Click() would not.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QVERIFY(ctl.RunRequested());
    QVERIFY(form.Logic().Started());
    QVERIFY(!form.Button1->isVisible());
    QVERIFY(form.Label3->isVisible());
    QCOMPARE(form.Label5->text(), QStringLiteral("Подождите завершения работы функции!"));

    ctl.ClearCommandBits(cmdRun);
    form.Timer1Timer();
    QVERIFY(!form.Button1->isVisible());  // never offered again
    QCOMPARE(form.Button2->text(), QStringLiteral("OK"));
  }
};

}  // namespace offaccel

// Supplies the QApplication that widgets need before any form is built, then runs the private
// slots as tests.
QTEST_MAIN(offaccel::StatusDisplayTest)
#include "StatusDisplayTest.moc"
