#include "shell/core/ModuleStartup.h"

#include <exception>

#include "platform/EscapedText.h"
#include "platform/FileAccess.h"
#include "platform/Utf8.h"
#include "shell/core/CloseHandshake.h"
#include "shell/core/DevIniFile.h"
#include "worker/CutPath.h"
#include "worker/DevSetFile.h"

namespace offaccel {

namespace {

// A directory of that name is no "dev.ini"; anything else there is read
// (and refused with its reason when it is no regular file).
bool IsExistingFile(const std::string& path) {
  const PathKind kind = KindOfPath(path);
  return kind != PathKind::Missing && kind != PathKind::Directory;
}

}  // namespace

TModuleStartup::TModuleStartup(TControlBlock& ctl) : ctl_(ctl) {}

TModuleStartup::~TModuleStartup() {
  if (worker_ && worker_->Resumed() && !worker_->Finished()) CloseAndWait();
  worker_.reset();
}

TStartupOutcome TModuleStartup::FormCreate(const TCommandLine& args) {
  TStartupOutcome outcome;
  ctl_.PortName = str255(args.PortName);
  ctl_.TraceOn = args.Trace == "01" ? 1 : 0;
  ctl_.DevDir = str255(args.DevDir);
  // From the full argument, not from the 255-character copy.
  const std::string logDir = CutPath(args.DevDir, 5) + "LOG" + kPathSeparator;
  ctl_.LogDir = str255(logDir);

  // Without a device directory "dev.ini" would be read and "dev.set" written
  // in whatever folder the module was started from.
  if (args.DevDir.empty()) {
    outcome.Message = TStartupOutcome::TMessage::Error;
    outcome.MessageText = kNoDeviceDirectoryText;
    return outcome;  // no worker; only Exit is offered
  }

  // A cut directory names another one (its parent, or a sibling): "dev.ini"
  // would be read and "dev.set" written there. Nothing is touched instead.
  for (const std::string* dir : {&args.DevDir, &logDir}) {
    if (dir == &logDir && ctl_.TraceOn != 1) continue;  // no trace, no use
    // Characters, as Windows counts them in its code page, not UTF-8 bytes.
    if (Utf8CodePointCount(*dir) > str255::kMax) {
      outcome.Message = TStartupOutcome::TMessage::Error;
      outcome.MessageText = std::string(dir == &logDir ? "Log directory" : "Device directory") +
                            " longer than " + std::to_string(str255::kMax) + " characters: \"" +
                            OutsidePath(*dir) + "\"";
      return outcome;  // no worker; only Exit is offered
    }
  }

  const std::string iniPath = ctl_.DevDir.str() + "dev.ini";
  if (!IsExistingFile(iniPath)) {
    outcome.Message = TStartupOutcome::TMessage::NotFound;
    // The host's folder may hold anything: shown as one bounded line.
    outcome.MessageText = "Файл не найден: " + OutsidePath(iniPath);
    outcome.Terminate = true;
    // The module ends as soon as the box is closed: the worker is created but
    // not resumed, so it writes nothing, and nothing waits for it.
    CreateWorker(args.PortName);
    return outcome;
  }
  std::string error;
  if (!ReadDevIni(iniPath, ctl_, error)) {
    outcome.Message = TStartupOutcome::TMessage::Error;
    outcome.MessageText = error;
    return outcome;  // no worker; only Exit is offered
  }

  CreateWorker(args.PortName);

  const std::string setPath = ctl_.DevDir.str() + "dev.set";
  TDevSet corrections;
  if (FileExists(setPath) && !ReadDevSet(setPath, corrections, error)) {
    outcome.Message = TStartupOutcome::TMessage::Error;
    outcome.MessageText = error;
    return outcome;  // the worker stays suspended and is never resumed
  }
  ctl_.TiniLAdj = corrections.TiniLAdj;
  ctl_.TiniHAdj = corrections.TiniHAdj;
  ctl_.RtoAdj = corrections.RtoAdj;
  ctl_.P4Adj = corrections.P4Adj;

  // Every configuration field and Ctl are in place: only now may it run.
  try {
    worker_->Resume();
  } catch (const std::exception& e) {
    // A process or address-space limit: the module cannot work, and says why.
    outcome.Message = TStartupOutcome::TMessage::Error;
    outcome.MessageText = std::string("The K-Line worker thread could not be started: ") + e.what();
    return outcome;
  }
  outcome.OfferStart = true;
  return outcome;
}

void TModuleStartup::CreateWorker(const std::string& portName) {
  platform_ = std::make_unique<ModulePlatform>(portName);
  worker_ = std::make_unique<COMLib>(platform_->WorkerPlatform());
  worker_->Ctl = &ctl_;
}

bool TModuleStartup::WorkerGone() const {
  return !worker_ || !worker_->Resumed() || worker_->Finished();
}

void TModuleStartup::JoinWorker() {
  if (worker_) worker_->Join();
}

void TModuleStartup::CloseAndWait() {
  TCloseHandshake(ctl_, this).Run();
}

}  // namespace offaccel
