// The module's entry: one module per user, then the window, or the
// automation mode: offaccel --headless <port> <trace> <devdir>.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "platform/StandardStreams.h"
#include "platform/WriteSignals.h"
#include "platform/posix/BoundedWriteBuf.h"
#include "platform/posix/PosixInstanceLock.h"
#include "shell/core/AdapterCheck.h"
#include "shell/core/CommandLine.h"
#include "shell/core/HeadlessRun.h"
#include "shell/core/InfoOptions.h"
#include "shell/core/ModuleStartup.h"
#include "shell/core/ModuleTitle.h"
#include "shell/core/WorkerFailures.h"
#include "shell/qt/SecureMode.h"
#include "shell/qt/StopSignals.h"
#include "shell/qt/TForm1.h"

namespace {

using namespace offaccel;

// The one control block of the module; it outlives the worker.
TControlBlock ControlBlock;

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Standard output and error for the automation mode, the check and the
// options: output that nobody reads (a full pipe) must not hold the module,
// and none is lost while the reader keeps reading: lines wait in a bounded
// buffer, and the module waits for its reader at most a bounded time in all.
struct BoundedStreams {
  BoundedStreams() = default;
  BoundedStreams(const BoundedStreams&) = delete;
  BoundedStreams& operator=(const BoundedStreams&) = delete;
  ~BoundedStreams() { FinishOutput(outBuf, errBuf, StopSignals::Requested().load()); }
  BoundedWriteBuf outBuf{STDOUT_FILENO};
  BoundedWriteBuf errBuf{STDERR_FILENO};
  std::ostream out{&outBuf};
  std::ostream err{&errBuf};
};

int RunAutomation(int argc, char** argv) {
  // Ctrl+C, a stop from a script or a hang-up ends the run as Exit would.
  StopSignals::Install();
  const TCommandLine args = ParseCommandLine(argc, argv, 2);
  BoundedStreams streams;
  TModuleStartup module(ControlBlock);
  return RunHeadless(args, ControlBlock, module, streams.out, streams.err,
                     StopSignals::Requested());
}

// The adapter check behaves as a run does: its output never holds it (nor the
// port and the module's lock with it), and a stop ends it through its one
// clean-up, which leaves the port as it was found.
int RunCheck(const char* portName) {
  StopSignals::Install();
  BoundedStreams streams;
  return RunAdapterCheckOnPort(portName, streams.out,
                               [] { return StopSignals::Requested().load(); });
}

int RunWindow(int argc, char** argv) {
  if (!HasDisplay()) {
    std::cerr << "offaccel: no display to show the window on (neither DISPLAY nor "
                 "WAYLAND_DISPLAY is set).\n"
                 "Run it in a graphical session, set QT_QPA_PLATFORM (e.g. offscreen), or use\n"
                 "  offaccel --headless <port> <trace> <devdir>\n";
    return 1;
  }
  // A stop signal closes the window as Exit would: the close handshake runs
  // and the files are written. One that comes before the event loop runs
  // waits in the pipe.
  StopSignals::Install();
  // The host's arguments are ours alone: Qt sees only the program name, so
  // that no argument is taken for a Qt option.
  const TCommandLine args = ParseCommandLine(argc, argv, 1);
  static char programName[] = "offaccel";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : programName, nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));

  TModuleStartup module(ControlBlock);
  TForm1 form(ControlBlock);
  // Watched from the start, so that a stop also ends a start-up message box
  // (nobody may be there to close it), with the start-up error's status.
  bool stoppedInStartupMessage = false;
  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (StopSignals::WakeDescriptor() >= 0) {
    stopNotifier =
        std::make_unique<QSocketNotifier>(StopSignals::WakeDescriptor(), QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &form,
                     [&form, &stoppedInStartupMessage] {
                       StopSignals::Drain();
                       if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                         stoppedInStartupMessage = true;
                         box->done(0);
                       } else if (form.isVisible()) {
                         form.close();  // the window's own close: outcome, handshake, files
                       }
                     });
  }
  const bool terminate = form.FormCreate(module, args).Terminate;
  if (stoppedInStartupMessage) return exitStartupError;
  if (terminate) return 0;
  form.show();
  const int status = app.exec();
  // What the worker could not write, on a standard error that cannot hold
  // the module either, as in the other modes.
  if (const std::string failures = WorkerFailureLines(module.Worker()); !failures.empty()) {
    BoundedStreams streams;
    streams.err << failures << std::flush;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first write: a closed pipe or a file-size limit is an error
  // the module handles, not its end.
  IgnoreWriteSignals();
  // Before anything opens a descriptor that could land on 0, 1 or 2.
  OpenClosedStandardStreams();
  // Given more privilege than its caller (setcap, setuid), the module loads
  // no code the caller names: Qt's settings go before Qt can read them. The
  // window's display is judged after that, on what Qt will see.
  EnterSecureMode(ProcessIsSecure(), std::cerr);
  if (argc > 1 && argv[1][0] == '-') {
    BoundedStreams streams;
    if (const auto status = AnswerInfoOption(argv[1], streams.out, streams.err)) return *status;
  }
  const bool automation = argc > 1 && std::strcmp(argv[1], "--headless") == 0;
  // offaccel --check-adapter <port>: judges a cable without a car.
  const bool check = argc > 1 && std::strcmp(argv[1], "--check-adapter") == 0;

  // First of all: a second module started while one runs ends at once.
  PosixInstanceLock instanceLock;
  if (instanceLock.AlreadyRunning("KorvexMod")) {
    if (automation || check) {
      std::cerr << "offaccel: another module is running.\n";
      return exitAlreadyRunning;
    }
    return 0;
  }
  if (check) return RunCheck(argc > 2 ? argv[2] : "");
  return automation ? RunAutomation(argc, argv) : RunWindow(argc, argv);
}
