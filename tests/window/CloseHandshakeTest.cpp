// Closing the window: the handshake with the worker, and the cases in which
// no worker will ever answer, none of which may hang.
#include <sys/stat.h>

#include <QtTest>
#include <atomic>
#include <string>
#include <thread>

#include "shell/TForm1.h"
#include "support/ScratchDir.h"
#include "worker/TControlBlock.h"

namespace offaccel {

namespace {

using test::ScratchDir;

// A worker stand-in the test drives: it may be gone, or answer later.
class ScriptedWatch : public TWorkerWatch {
 public:
  bool WorkerGone() const override { return gone.load(); }
  void JoinWorker() override { ++joins; }
  std::atomic<bool> gone{false};
  int joins = 0;
};

// No pause between attempts, a port that never opens.
constexpr const char* kQuickIni = "10400\r\n100\r\n0\r\n10\r\n25\r\n25\r\n09\r\n10\r\nF1\r\n10\r\n";
// 0.5 s between attempts: a run lasts about 5 s unless it is closed. The
// pause itself is not cut short, so a close waits for its rest.
constexpr const char* kPausingIni =
    "10400\r\n100\r\n5\r\n10\r\n25\r\n25\r\n09\r\n10\r\nF1\r\n10\r\n";

void WriteFile(const std::string& path, const std::string& bytes) {
  ScratchDir::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

class CloseHandshakeTest : public QObject {
  Q_OBJECT

 private:
  // Start-up in a scratch device directory; messages are recorded, not shown.
  struct Module {
    explicit Module(const char* ini, const std::string& devSet = {}) {
      if (ini) WriteFile(dir.File("dev.ini"), ini);
      if (!devSet.empty()) WriteFile(dir.File("dev.set"), devSet);
      ::mkdir(dir.File("LOG").c_str(), 0755);  // the log folder of a shallow tree
      form.SetMessageSink(
          [this](TStartupOutcome::TMessage, const QString& text) { messages << text; });
      outcome = form.FormCreate(startup, TCommandLine{"/nonexistent/ttyKLINE", "01", dir.Path()});
    }
    ScratchDir dir;
    TControlBlock ctl;
    TModuleStartup startup{ctl};
    TForm1 form{ctl};
    TStartupOutcome outcome;
    QStringList messages;
  };

  // Closes as the close box does and says how long it took.
  static qint64 TimedClose(TForm1& form) {
    QElapsedTimer elapsed;
    elapsed.start();
    form.close();
    return elapsed.elapsed();
  }

 private slots:
  void ExitBeforeStartRunsTheWholeHandshake() {
    Module m(kQuickIni);
    QVERIFY(m.outcome.OfferStart);
    QVERIFY(m.form.Button1->isVisibleTo(&m.form));
    QVERIFY(m.messages.isEmpty());
    m.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m.form));
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::mouseClick(m.form.Button2, Qt::LeftButton);
    QVERIFY(elapsed.elapsed() < 5000);
    QCOMPARE(int(m.ctl.Command.load()), int(cmdDone));
    QVERIFY(m.ctl.CloseRequested.load());
    QVERIFY(!m.form.isVisible());
    QVERIFY(m.startup.WorkerGone());  // joined, not merely signalled
    QCOMPARE(ScratchDir::ReadBytes(m.dir.File("dev.set")).size(), size_t(16));
    QCOMPARE(ScratchDir::Entries(m.dir.File("LOG")).size(), size_t(1));    // the trace
    QCOMPARE(m.form.Label5->text(), QStringLiteral("OFF ACCEL PO SIG."));  // no outcome
  }

  void ExitDuringARunStopsItAndShowsWhatWasReached() {
    Module m(kPausingIni);
    QVERIFY(m.outcome.OfferStart);
    m.form.Button1Click();
    // Let the first attempt fail on the port; the worker then pauses.
    QTest::qWait(200);
    QVERIFY(m.ctl.RunRequested());
    QVERIFY(TimedClose(m.form) < 2000);
    QCOMPARE(int(m.ctl.Command.load()), int(cmdDone));
    // The next tick finds the run withdrawn and shows its outcome.
    m.form.Timer1Timer();
    QCOMPARE(m.form.Label5->text(), QStringLiteral("Ошибка при проведении обучения."));
    QCOMPARE(m.form.Button2->text(), QStringLiteral("OK"));
    QVERIFY(!m.form.Label3->isVisibleTo(&m.form));
  }

  void FinishedRunThenExit() {
    Module m(kQuickIni);
    m.form.Button1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!m.form.Started, 10000);  // the timer shows the outcome
    QCOMPARE(m.form.Label5->text(), QStringLiteral("Ошибка при проведении обучения."));
    QCOMPARE(m.form.Button2->text(), QStringLiteral("OK"));
    QTest::mouseClick(m.form.Button2, Qt::LeftButton);
    QCOMPARE(int(m.ctl.Command.load()), int(cmdDone));
  }

  void MalformedDevIniLeavesOnlyExitAndClosesAtOnce() {
    Module m("10400\r\n100\r\n10\r\n10\r\n25\r\n");
    QCOMPARE(m.messages, QStringList{QStringLiteral("'' is not a valid integer value.")});
    QVERIFY(!m.outcome.OfferStart);
    QVERIFY(!m.form.Button1->isVisibleTo(&m.form));
    QVERIFY(m.startup.Worker() == nullptr);
    QVERIFY(TimedClose(m.form) < 1000);
    QVERIFY(ScratchDir::ReadBytes(m.dir.File("dev.set")).empty());
  }

  void WorkerNeverResumedDoesNotHoldTheClose() {
    Module m(kQuickIni, std::string("\x01\x02\x03", 3));  // short "dev.set"
    QCOMPARE(m.messages.size(), 1);
    QVERIFY(m.messages[0].contains(QString::fromStdString(m.dir.File("dev.set"))));
    QVERIFY(!m.outcome.OfferStart);
    QVERIFY(!m.form.Button1->isVisibleTo(&m.form));
    QVERIFY(m.startup.Worker() != nullptr && !m.startup.Worker()->Resumed());
    QVERIFY(TimedClose(m.form) < 1000);
    QCOMPARE(ScratchDir::ReadBytes(m.dir.File("dev.set")).size(), size_t(3));  // untouched
  }

  void MissingDevIniAsksToTerminate() {
    Module m(nullptr);
    QVERIFY(m.outcome.Terminate);
    QCOMPARE(m.messages.size(), 1);
    QCOMPARE(m.messages[0], QString::fromStdString("Файл не найден: " + m.dir.Path() + "dev.ini"));
    QVERIFY(!m.form.Button1->isVisibleTo(&m.form));
    QVERIFY(m.startup.WorkerGone());
  }

  void NoWorkerAtAll() {
    TControlBlock ctl;
    TForm1 form(ctl);
    QVERIFY(TimedClose(form) < 1000);
    QCOMPARE(int(ctl.Command.load()), 0);
  }

  void WorkerThatEndsWithoutCmdDone() {
    TControlBlock ctl;
    ctl.Command = static_cast<int16_t>(cmdAlive);
    ScriptedWatch watch;
    TForm1 form(ctl);
    form.SetWorkerWatch(&watch);
    QTimer::singleShot(100, [&] { watch.gone = true; });  // the thread died
    QVERIFY(TimedClose(form) < 3000);
    QCOMPARE(int(ctl.Command.load()), 0);
    QCOMPARE(watch.joins, 1);
  }

  void SecondCloseRequestDoesNotEraseCmdDone() {
    TControlBlock ctl;
    ctl.Command = static_cast<int16_t>(cmdAlive);
    ScriptedWatch watch;
    TForm1 form(ctl);
    form.SetWorkerWatch(&watch);
    form.show();
    bool secondIgnored = false;
    // The worker answers, then a second close request comes before the
    // first close has seen the answer: it must not store 0 again.
    QTimer::singleShot(50, [&] {
      ctl.Command.store(cmdDone);
      QCloseEvent again;
      QCoreApplication::sendEvent(&form, &again);
      secondIgnored = !again.isAccepted();
      form.FormClose();  // a direct second call changes nothing either
    });
    QVERIFY(TimedClose(form) < 3000);
    QVERIFY(secondIgnored);
    QCOMPARE(int(ctl.Command.load()), int(cmdDone));
    QVERIFY(!form.isVisible());
    QCOMPARE(watch.joins, 1);

    // A request after the close is over changes nothing either.
    QCloseEvent late;
    QCoreApplication::sendEvent(&form, &late);
    QCOMPARE(int(ctl.Command.load()), int(cmdDone));
  }

  void TimerKeepsRunningWhileTheCloseWaits() {
    TControlBlock ctl;
    ctl.Command = static_cast<int16_t>(cmdAlive | cmdRun);
    ScriptedWatch watch;
    TForm1 form(ctl);
    form.SetWorkerWatch(&watch);
    form.Button1Click();
    // The worker takes its time to write its files.
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      ctl.Command.store(cmdDone);
    });
    form.close();
    worker.join();
    // Ticks ran inside the wait and showed the outcome of the withdrawn run.
    QVERIFY(!form.Started);
    QCOMPARE(form.Button2->text(), QStringLiteral("OK"));
  }
};

}  // namespace offaccel

QTEST_MAIN(offaccel::CloseHandshakeTest)
#include "CloseHandshakeTest.moc"
