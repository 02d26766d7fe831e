#include "worker/COMLib.h"

#include <exception>

#include "platform/EscapedText.h"
#include "platform/LocalTime.h"
#include "worker/DevSetFile.h"
#include "worker/TraceFile.h"

namespace offaccel {

namespace {

constexpr const char* kBanner = "Модуль \"KLine Nissan EFI Type2 3104 OFF ACCEL PO SIG\" ver ";
// The module's own version, on a line of its own right after the banner: the
// banner ends with the host's version, as the host's tools read it.
constexpr const char* kOwnVersion = "offaccel " OFFACCEL_VERSION;
constexpr uint32_t kPollMs = 20;

// A file's failure as one bounded line: the path in it may hold control
// characters, which must not forge lines in the trace or on a terminal.
std::string FailureLine(const std::string& error) {
  return OutsideText(error, COMLib::kFailureTextMax);
}

}  // namespace

COMLib::COMLib(TWorkerPlatform platform) : Platform(platform) {}

COMLib::~COMLib() {
  Join();
}

void COMLib::Resume() {
  if (resumed_) return;  // the worker runs once per process
  resumed_ = true;
  try {
    thread_ = std::thread([this] {
      Execute();
      finished_ = true;
    });
  } catch (...) {
    resumed_ = false;  // no thread: the caller must not wait for cmdDone
    throw;
  }
}

void COMLib::Join() {
  if (thread_.joinable()) thread_.join();
}

void COMLib::Execute() {
  if (Ctl == nullptr) return;
  try {
    StartTick = Platform.clock.TickMs();
    LogLines.clear();
    LogFileName = Ctl->LogDir.str() + TraceFileName(LocalTimeNow());
    AddLog(kBanner + GetHostVersion());
    AddLog(kOwnVersion);
    // A close must not wait for a long read (up to 48 s in the exchange):
    // the read ends with what it has, and the run ends as it would then.
    // Reads that end within a second anyway (wake-up, stop request) are left
    // to end, so that what they find about the link stays true.
    Platform.line.SetStopCheck([this] {
      if (!longRead_ || !Ctl->StopRequested()) return false;
      attemptCut_ = true;  // the read ends with what it has
      return true;
    });
    Ctl->SetCommandBits(cmdAlive);
    for (;;) {
      const int16_t command = Ctl->Command.load();
      // A close that came before cmdAlive shows only in CloseRequested.
      if (command == 0 || Ctl->CloseRequested.load()) break;
      if ((command & cmdRun) != 0) RunLearning();
      Platform.clock.Sleep(kPollMs);
    }
  } catch (const std::exception& e) {
    AddLog(std::string("Внутренняя ошибка модуля: ") + e.what());
  } catch (...) {
    AddLog("Внутренняя ошибка модуля");
  }
  Platform.line.SetStopCheck({});
  try {
    FinishRun();
  } catch (...) {
    finishFailed_ = true;
  }
  // The window's close waits for this; it is stored whatever happened above.
  Ctl->Command.store(cmdDone);
}

void COMLib::FinishRun() {
  AddLog("Запись адаптаций таймингов");
  const TDevSet corrections{Ctl->TiniLAdj, Ctl->TiniHAdj, Ctl->RtoAdj, Ctl->P4Adj};
  std::string error;
  if (WriteDevSet(Ctl->DevDir.str() + "dev.set", corrections, error)) {
    devSetSaved_ = true;
  } else {
    devSetError_ = FailureLine(error);
    AddLog("Ошибка записи dev.set: " + devSetError_);
  }
  AddLog("Завершение работы модуля");
  // The trace stays in memory for inspection until the object goes.
  if (Ctl->TraceOn == 1 && !SaveTraceFile(LogFileName, LogLines, error)) {
    traceError_ = FailureLine(error);
  }
}

}  // namespace offaccel
