#pragma once
#include <cstdint>

#include "shell/core/CloseHandshake.h"
#include "shell/core/CommandLine.h"
#include "shell/core/FormView.h"
#include "shell/core/ModuleStartup.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// Everything the module's window does apart from drawing, whatever toolkit
// draws it: start-up's offer of Start, the phase and outcome texts, the
// seconds counter, one run per start, and the close handshake with the
// worker, which never hangs. It talks to the worker only through the control
// block and runs on the main thread only.
class TFormLogic {
 public:
  TFormLogic(TControlBlock& ctl, TFormView& view);
  TFormLogic(const TFormLogic&) = delete;
  TFormLogic& operator=(const TFormLogic&) = delete;

  // Start-up: hands the command line to `module`, shows its message, offers
  // Start when the worker runs. The module is what the close waits on.
  TStartupOutcome FormCreate(TModuleStartup& module, const TCommandLine& args);
  // What the close asks whether a worker will still answer (set by FormCreate).
  void SetWorkerWatch(TWorkerWatch* watch) { handshake_.SetWorkerWatch(watch); }

  void Timer1Timer();
  void Button1Click();
  void Button2Click();

  // Anything asked the window to close (Exit, the close box, Alt+F4, a
  // signal). The first request runs FormClose; returns whether the window
  // may close now. A request while that close waits returns false: the
  // close under way closes the window.
  bool CloseRequest();
  // The session ends and the process will not outlive this call: returns
  // only once the worker has stored its files (or no worker is left), even
  // when a close is already waiting further up the stack.
  void EndSession();

  bool Started() const { return started_; }
  int32_t Tenths() const { return tenths_; }
  bool Closing() const { return closing_; }
  bool Closed() const { return closeDone_; }

 private:
  // The close handshake, handling messages while it waits. Runs once.
  void FormClose();
  void ShowOutcome();

  TControlBlock& ctl_;
  TFormView& view_;
  TCloseHandshake handshake_;
  bool started_ = false;  // from Start until the outcome is shown
  bool startPressed_ = false;
  int32_t tenths_ = 0;      // timer ticks counted since Start
  bool closing_ = false;    // FormClose has begun
  bool closeDone_ = false;  // the handshake is over
};

}  // namespace offaccel
