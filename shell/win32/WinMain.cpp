// The module's entry on Windows: one module at a time (the named mutex
// "KorvexMod"), then the automation mode or the window mode:
//   offaccel.exe --headless <port> <trace> <devdir> (the folder ending with a backslash).
//   offaccel.exe --check-adapter <port> (judges a cable without a car).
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
#include "shell/core/AdapterCheck.h"
#include "shell/core/CommandLine.h"
#include "shell/core/HeadlessRun.h"
#include "shell/core/ModuleStartup.h"
#include "shell/win32/ConsoleStream.h"
#include "shell/win32/EndSessionWindow.h"
#include "shell/win32/TForm1.h"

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

int RunAutomation(const std::vector<std::string>& words) {
  ConsoleStreamBuf outBuf(AutomationHandle(STD_OUTPUT_HANDLE));
  ConsoleStreamBuf errBuf(AutomationHandle(STD_ERROR_HANDLE));
  std::ostream out(&outBuf);
  std::ostream err(&errBuf);

  HandshakeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Log-off and shutdown reach a program only through a window.
  EndSessionWindow endSessionWindow([] {
    StopRequested.store(true);
    if (HandshakeDone != nullptr) WaitForSingleObject(HandshakeDone, INFINITE);
  });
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

// The window mode: the form, its start-up, then its message loop until the
// close handshake is over. After a missing "dev.ini" the module ends as soon
// as its message box is closed, without showing the form.
int RunWindow(HINSTANCE instance, const std::vector<std::string>& words) {
  TModuleStartup module(ControlBlock);
  TForm1 form(ControlBlock, instance);
  if (form.FormCreate(module, HostArguments(words, 1)).Terminate) return 0;
  form.Show();
  return form.RunMessageLoop();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const std::vector<std::string> words = Arguments();
  const bool automation = words.size() > 1 && words[1] == "--headless";
  const bool check = words.size() > 1 && words[1] == "--check-adapter";

  // First of all: a second module started while one runs ends at once.
  SystemInstanceLock instanceLock;
  if (instanceLock.AlreadyRunning("KorvexMod")) {
    if (automation || check) {
      ConsoleStreamBuf errBuf(AutomationHandle(STD_ERROR_HANDLE));
      std::ostream(&errBuf) << "offaccel: another module is running.\n" << std::flush;
      return exitAlreadyRunning;
    }
    return 0;
  }
  if (check) {
    ConsoleStreamBuf outBuf(AutomationHandle(STD_OUTPUT_HANDLE));
    std::ostream out(&outBuf);
    const int status = RunAdapterCheckOnPort(words.size() > 2 ? words[2] : "", out);
    out.flush();
    return status;
  }
  return automation ? RunAutomation(words) : RunWindow(instance, words);
}
