// The module's entry on Windows: one module at a time (the named mutex
// "KorvexMod"), then the automation mode or the window mode:
//   offaccel.exe --headless <port> <trace> <devdir> (the folder ending with a backslash).
// A GUI-subsystem program, so that the window mode never shows a console; the
// automation mode writes to the pipe or file it was started with, or to the
// console of the program that started it.
#include <windows.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "platform/SystemPlatform.h"
#include "platform/win32/WideText.h"
#include "shell/ModuleTitle.h"
#include "shell/startup/CommandLine.h"
#include "shell/startup/HeadlessRun.h"
#include "shell/startup/ModuleStartup.h"
#include "shell/startup/StatusTexts.h"
#include "shell/win32/ConsoleStream.h"

namespace {

using namespace offaccel;

// The one control block of the module; it outlives the worker.
TControlBlock ControlBlock;

std::atomic<bool> StopRequested{false};
// Set once the automation mode has closed through the handshake.
HANDLE HandshakeDone = nullptr;

// Console events arrive on a thread of their own. Ctrl+C and Ctrl+Break end
// a run as Exit does. Closing the console, logging off and shutting down end
// the process as soon as the handler returns, so the handler waits for the
// handshake ("dev.set" and the trace written) first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopRequested.store(true);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (HandshakeDone != nullptr) WaitForSingleObject(HandshakeDone, INFINITE);
  }
  return TRUE;
}

std::vector<std::string> Arguments() {
  // UTF-16 from the system, so that a device folder with Cyrillic (or any)
  // letters reaches the files intact; kept as UTF-8 inside the module.
  return SplitCommandLine(WideToUtf8(GetCommandLineW()));
}

TCommandLine HostArguments(const std::vector<std::string>& words, std::size_t first) {
  const auto word = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
  return TCommandLine{word(first), word(first + 1), word(first + 2)};
}

int MessageBoxUtf8(const std::string& text, UINT style) {
  return MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(kApplicationTitle).c_str(),
                     style | MB_SETFOREGROUND | MB_TOPMOST);
}

int RunAutomation(const std::vector<std::string>& words) {
  ConsoleStreamBuf outBuf(AutomationHandle(STD_OUTPUT_HANDLE));
  ConsoleStreamBuf errBuf(AutomationHandle(STD_ERROR_HANDLE));
  std::ostream out(&outBuf);
  std::ostream err(&errBuf);

  HandshakeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  int status = 0;
  {
    TModuleStartup module(ControlBlock);
    status = RunHeadless(HostArguments(words, 2), ControlBlock, module, out, err, StopRequested);
  }
  out.flush();
  err.flush();
  if (HandshakeDone != nullptr) SetEvent(HandshakeDone);
  return status;
}

// Until the module's own form exists on Windows, the window mode shows its
// steps in message boxes: start-up messages, Start or Exit, the outcome.
int RunWithMessageBoxes(const std::vector<std::string>& words) {
  TModuleStartup module(ControlBlock);
  const TStartupOutcome startup = module.FormCreate(HostArguments(words, 1));
  if (startup.Message != TStartupOutcome::TMessage::None) {
    const UINT icon = startup.Message == TStartupOutcome::TMessage::Error ? MB_ICONERROR : 0;
    MessageBoxUtf8(startup.MessageText, MB_OK | icon);
  }
  if (startup.Terminate || !startup.OfferStart) return 0;

  if (MessageBoxUtf8("OFF ACCEL PO SIG.\n\nOK: Начать\nОтмена: Выход", MB_OKCANCEL) == IDOK) {
    ControlBlock.SetCommandBits(cmdRun);
    while (ControlBlock.RunRequested() && !module.WorkerGone()) Sleep(20);
  }
  // Exit: the worker writes "dev.set" and the trace and reports cmdDone.
  module.CloseAndWait();
  if (const auto outcome =
          OutcomeText(ControlBlock.Progress.load(), ControlBlock.LinkStatus.load())) {
    MessageBoxUtf8(WithLineFeeds(outcome->Text),
                   MB_OK | (outcome->Success ? MB_ICONINFORMATION : MB_ICONWARNING));
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::vector<std::string> words = Arguments();
  const bool automation = words.size() > 1 && words[1] == "--headless";

  // First of all: a second module started while one runs ends at once.
  SystemInstanceLock instanceLock;
  if (instanceLock.AlreadyRunning("KorvexMod")) {
    if (automation) {
      ConsoleStreamBuf errBuf(AutomationHandle(STD_ERROR_HANDLE));
      std::ostream(&errBuf) << "offaccel: another module is running.\n" << std::flush;
      return exitAlreadyRunning;
    }
    return 0;
  }
  return automation ? RunAutomation(words) : RunWithMessageBoxes(words);
}
