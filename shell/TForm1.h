#pragma once
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "shell/startup/CommandLine.h"
#include "shell/startup/ModuleStartup.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// The module's only window: Start, the link phase, a seconds counter, the
// outcome, and Exit, which closes through the handshake with the worker.
// It talks to the worker only through the control block.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  using TMessageSink = std::function<void(TStartupOutcome::TMessage, const QString&)>;

  explicit TForm1(TControlBlock& ctl, QWidget* parent = nullptr);

  // Start-up: hands the command line to `module`, shows its message, offers
  // Start when the worker runs. The module is what the close waits on.
  TStartupOutcome FormCreate(TModuleStartup& module, const TCommandLine& args);

  // Where start-up messages go (a modal box by default).
  void SetMessageSink(TMessageSink sink) { messageSink_ = std::move(sink); }
  // What the close asks whether a worker will still answer (set by FormCreate).
  void SetWorkerWatch(TWorkerWatch* watch) { watch_ = watch; }

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label5;
  QPushButton* Button1;
  QPushButton* Button2;
  QTimer* Timer1;

  // True from Start until the outcome is shown.
  bool Started = false;
  // Timer ticks counted since Start.
  int32_t Tenths = 0;

 public slots:
  void Timer1Timer();
  void Button1Click();
  void Button2Click();

 public:
  // Ends the worker: Command := 0, then waits, processing events, until the
  // worker has stored cmdDone or no worker is left to store it. Runs once;
  // requests that come while it waits, or after, change nothing.
  void FormClose();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool WorkerAnswered() const;
  void ShowOutcome();

  TControlBlock& ctl_;
  TWorkerWatch* watch_ = nullptr;
  TMessageSink messageSink_;
  bool closing_ = false;    // FormClose has begun; further requests wait for it
  bool closeDone_ = false;  // the handshake is over
};

}  // namespace offaccel
