#pragma once
#include <memory>
#include <string>

#include "shell/core/CommandLine.h"
#include "shell/core/ModulePlatform.h"
#include "shell/core/WorkerWatch.h"
#include "worker/COMLib.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// The start-up error of a host that passed no device directory.
inline constexpr const char* kNoDeviceDirectoryText =
    "No device directory given: the third argument is empty.";

// What the window has to do after start-up.
struct TStartupOutcome {
  enum class TMessage { None, NotFound, Error };
  TMessage Message = TMessage::None;  // NotFound: plain box; Error: error icon
  std::string MessageText;            // the box's text (UTF-8 where the input was)
  bool OfferStart = false;            // make Start visible
  bool Terminate = false;             // end the module once the box is closed
};

// The module's start-up: fills the control block from the command line,
// "dev.ini" and "dev.set", creates the worker suspended with its platform,
// and resumes it when everything is in place. Owns the worker and the
// platform objects it uses, and outlives the worker thread.
class TModuleStartup : public TWorkerWatch {
 public:
  explicit TModuleStartup(TControlBlock& ctl);
  // Makes sure no worker thread outlives the module: a worker still running
  // is asked to finish (the close handshake) and waited for.
  ~TModuleStartup() override;
  TModuleStartup(const TModuleStartup&) = delete;
  TModuleStartup& operator=(const TModuleStartup&) = delete;

  TStartupOutcome FormCreate(const TCommandLine& args);

  // The close handshake without a window, on this module's worker.
  void CloseAndWait();

  COMLib* Worker() { return worker_.get(); }
  bool WorkerGone() const override;
  void JoinWorker() override;

 private:
  // `portName`: the full argument, so that one too long is refused, not cut.
  void CreateWorker(const std::string& portName);

  TControlBlock& ctl_;
  // Declared before the worker: the worker thread uses it until it ends.
  std::unique_ptr<ModulePlatform> platform_;
  std::unique_ptr<COMLib> worker_;
};

}  // namespace offaccel
