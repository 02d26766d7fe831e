// Closing the Qt window: every way Qt closes it reaches the close handshake,
// and the window keeps handling its events while the handshake waits. The
// handshake's own cases are tested on the window logic.
#include <sys/stat.h>

#include <QtTest>
#include <string>
#include <thread>

#include "shell/qt/TForm1.h"
#include "support/DevIni.h"
#include "support/ScratchDir.h"
#include "support/ScriptedWorkerWatch.h"
#include "worker/TControlBlock.h"

namespace offaccel {

namespace {

using test::DevIni;
using test::ScratchDir;
using test::ScriptedWorkerWatch;

// No pause between attempts (the port never opens).
const DevIni kQuickIni{.retryPause = "0"};

void WriteFile(const std::string& path, const std::string& bytes) {
  ScratchDir::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

class CloseHandshakeTest : public QObject {
  Q_OBJECT

 private slots:
  void ExitButtonRunsTheWholeHandshake() {
    ScratchDir dir;
    WriteFile(dir.File("dev.ini"), kQuickIni.Text());
    ::mkdir(dir.File("LOG").c_str(), 0755);  // the log folder of a shallow tree
    TControlBlock ctl;
    TModuleStartup startup{ctl};
    TForm1 form{ctl};
    QStringList messages;
    form.SetMessageSink([&](TStartupOutcome::TMessage, const QString& text) { messages << text; });
    QVERIFY(form.FormCreate(startup, TCommandLine{"/nonexistent/ttyKLINE", "01", dir.Path()})
                .OfferStart);
    QVERIFY(form.Button1->isVisibleTo(&form));
    QVERIFY(messages.isEmpty());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QVERIFY(elapsed.elapsed() < 5000);
    QCOMPARE(int(ctl.Command.load()), int(cmdDone));
    QVERIFY(!form.isVisible());
    QVERIFY(startup.WorkerGone());
    QCOMPARE(ScratchDir::ReadBytes(dir.File("dev.set")).size(), size_t(16));
    QCOMPARE(ScratchDir::Entries(dir.File("LOG")).size(), size_t(1));  // the trace
  }

  void StartupMessageReachesTheBox() {
    ScratchDir dir;  // no "dev.ini"
    TControlBlock ctl;
    TModuleStartup startup{ctl};
    TForm1 form{ctl};
    QStringList messages;
    form.SetMessageSink([&](TStartupOutcome::TMessage, const QString& text) { messages << text; });
    QVERIFY(form.FormCreate(startup, TCommandLine{"COM3", "00", dir.Path()}).Terminate);
    QCOMPARE(messages,
             QStringList{QString::fromStdString("Файл не найден: " + dir.Path() + "dev.ini")});
  }

  void CloseWithoutWorkerClosesAtOnce() {
    TControlBlock ctl;
    TForm1 form(ctl);
    form.show();
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(form.close());
    QVERIFY(elapsed.elapsed() < 1000);
    QVERIFY(!form.isVisible());
  }

  void SecondCloseEventIsIgnoredWhileTheFirstWaits() {
    TControlBlock ctl;
    ctl.Command = static_cast<int16_t>(cmdAlive);
    ScriptedWorkerWatch watch;
    TForm1 form(ctl);
    form.SetWorkerWatch(&watch);
    form.show();
    bool secondIgnored = false;
    QTimer::singleShot(50, [&] {
      ctl.Command.store(cmdDone);
      QCloseEvent again;
      QCoreApplication::sendEvent(&form, &again);
      secondIgnored = !again.isAccepted();
    });
    QVERIFY(form.close());
    QVERIFY(secondIgnored);
    QCOMPARE(int(ctl.Command.load()), int(cmdDone));
    QVERIFY(!form.isVisible());
    QCOMPARE(watch.joins, 1);

    // A request after the close is over is accepted and changes nothing.
    QCloseEvent late;
    QCoreApplication::sendEvent(&form, &late);
    QVERIFY(late.isAccepted());
    QCOMPARE(int(ctl.Command.load()), int(cmdDone));
  }

  void TimerKeepsRunningWhileTheCloseWaits() {
    TControlBlock ctl;
    ctl.Command = static_cast<int16_t>(cmdAlive | cmdRun);
    ScriptedWorkerWatch watch;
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
    // Qt's timer ticked inside the wait and showed the outcome of the withdrawn run.
    QVERIFY(!form.Logic().Started());
    QCOMPARE(form.Button2->text(), QStringLiteral("OK"));
  }
};

}  // namespace offaccel

QTEST_MAIN(offaccel::CloseHandshakeTest)
#include "CloseHandshakeTest.moc"
