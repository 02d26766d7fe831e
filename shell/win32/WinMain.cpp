// The module's entry on Windows: one module at a time (the named mutex
// "KorvexMod"), then the automation mode, the adapter check or the window mode:
//   offaccel --headless <port> <trace> <devdir> (the folder ending with a backslash).
//   offaccel --check-adapter <port> (judges a cable without a car).
//   offaccel <port> <trace> <devdir> (the window, as the host starts it).
// The same code makes two programs. offaccel.exe, the one the host starts, is
// a GUI-subsystem program, so that the window mode never shows a console;
// its automation mode writes to the pipe or file it was started with, or to
// the console of the program that started it. offaccel.com is its
// console-subsystem twin, what a person types at a prompt (cmd.exe finds
// .com before .exe): the prompt waits for it, shows its output and gets its
// exit status. Where the two behave differently, it is because one has a
// console of its own and the other has none.
#include <windows.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "platform/EscapedText.h"
#include "platform/SystemPlatform.h"
#include "platform/Utf8.h"
#include "platform/win32/WideText.h"
#include "shell/core/AdapterCheck.h"
#include "shell/core/CommandLine.h"
#include "shell/core/HeadlessRun.h"
#include "shell/core/InfoOptions.h"
#include "shell/core/ModuleStartup.h"
#include "shell/core/WorkerFailures.h"
#include "shell/win32/ConsoleStream.h"
#include "shell/win32/EndSessionWindow.h"
#include "shell/win32/ModuleMessageBox.h"
#include "shell/win32/TForm1.h"
#include "shell/win32/WindowModeConsoleEvent.h"

namespace {

using namespace offaccel;

// The one control block of the module; it outlives the worker.
TControlBlock ControlBlock;

std::atomic<bool> StopRequested{false};
// Set once the automation mode has closed through the handshake, or the
// window mode's window is gone (its handshake over).
HANDLE HandshakeDone = nullptr;
// The window mode's form, once it is shown.
std::atomic<HWND> FormWindow{nullptr};

bool EndsTheProcess(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Console events arrive on a thread of their own. Ctrl+C and Ctrl+Break end
// a run as Exit does. Closing the console, logging off and shutting down end
// the process as soon as the handler returns, so the handler waits for the
// handshake ("dev.set" and the trace written) first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopRequested.store(true);
  if (EndsTheProcess(event) && HandshakeDone != nullptr) {
    WaitForSingleObject(HandshakeDone, INFINITE);
  }
  return TRUE;
}

// The window mode of the console twin, started from a prompt: Ctrl+C,
// Ctrl+Break and closing the console close the window as Exit does. A
// start-up message box (nothing learned, nothing to write) ends with the
// start-up error's status; before the window is shown otherwise, the event
// ends the process as it would any console program.
BOOL WINAPI OnConsoleEventInWindowMode(DWORD event) {
  const HWND form = FormWindow.load();
  const ConsoleEventAnswer answer =
      AnswerConsoleEventInWindowMode(form != nullptr, ModuleMessageOpen());
  if (answer.step == ConsoleEventAnswer::Step::EndProcess) ExitProcess(answer.status);
  if (answer.step == ConsoleEventAnswer::Step::LeaveToSystem) return FALSE;
  PostMessageW(form, WM_CLOSE, 0, 0);
  if (EndsTheProcess(event) && HandshakeDone != nullptr) {
    WaitForSingleObject(HandshakeDone, INFINITE);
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

// Standard output and error as the automation mode, the check and the
// options write them. Both handles first: attaching to the parent's console for one of
// them sets the code page the other is written in.
struct AutomationStreams {
  AutomationStreams()
      : AutomationStreams(AutomationHandle(STD_OUTPUT_HANDLE), AutomationHandle(STD_ERROR_HANDLE)) {
  }
  AutomationStreams(HANDLE outHandle, HANDLE errHandle) : outBuf(outHandle), errBuf(errHandle) {}
  AutomationStreams(const AutomationStreams&) = delete;
  AutomationStreams& operator=(const AutomationStreams&) = delete;
  ~AutomationStreams() { Finish(); }
  // The last lines handed on, and what was dropped said once.
  void Finish() {
    if (finished) return;
    finished = true;
    FinishOutput(outBuf, errBuf, StopRequested.load());
  }
  bool finished = false;
  ConsoleStreamBuf outBuf;
  ConsoleStreamBuf errBuf;
  std::ostream out{&outBuf};
  std::ostream err{&errBuf};
};

int RunAutomation(const std::vector<std::string>& words) {
  AutomationStreams streams;
  std::ostream& out = streams.out;
  std::ostream& err = streams.err;

  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Log-off and shutdown reach a program only through a window.
  EndSessionWindow endSessionWindow([] {
    StopRequested.store(true);
    if (HandshakeDone != nullptr) WaitForSingleObject(HandshakeDone, INFINITE);
  });
  if (!endSessionWindow.Failure().empty()) {
    err << "offaccel: logging off or shutting down during the run would not wait for \"dev.set\" "
           "(no thread for the end-of-session window: "
        << EscapedText(SanitizedUtf8(endSessionWindow.Failure())) << ")." << std::endl;
  }
  int status = 0;
  {
    TModuleStartup module(ControlBlock);
    status = RunHeadless(HostArguments(words, 2), ControlBlock, module, out, err, StopRequested);
  }
  streams.Finish();
  if (HandshakeDone != nullptr) SetEvent(HandshakeDone);
  return status;
}

// What the worker could not write, on the standard error the window mode
// was given: the prompt's console of the console twin, or a redirection.
// The GUI program started by the host has none, and gets no console for it.
void ShowWorkerFailures(const COMLib* worker) {
  const std::string failures = WorkerFailureLines(worker);
  const HANDLE errHandle = WindowModeHandle(STD_ERROR_HANDLE);
  if (failures.empty() || errHandle == nullptr) return;
  ConsoleStreamBuf errBuf(errHandle);
  std::ostream(&errBuf) << failures << std::flush;
}

// Whether this process is the only one on its console: the console twin
// started from Explorer (or a shortcut) got a console window of its own.
bool AloneOnConsole() {
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

// The window mode: the form, its start-up, then its message loop until the
// close handshake is over. After a missing "dev.ini" the module ends as soon
// as its message box is closed, without showing the form.
int RunWindow(HINSTANCE instance, const std::vector<std::string>& words) {
  // The console twin started on its own needs no console beside its window;
  // started from a prompt, it keeps the prompt's console, which waits.
  if (GetConsoleWindow() != nullptr && AloneOnConsole()) FreeConsole();
  SetConsoleCtrlHandler(OnConsoleEventInWindowMode, TRUE);
  int status = 0;
  {
    TModuleStartup module(ControlBlock);
    TForm1 form(ControlBlock, instance);
    if (form.FormCreate(module, HostArguments(words, 1)).Terminate) return 0;
    form.Show();
    FormWindow.store(form.Handle());
    status = form.RunMessageLoop();
    FormWindow.store(nullptr);
    ShowWorkerFailures(module.Worker());
  }
  if (HandshakeDone != nullptr) SetEvent(HandshakeDone);
  return status;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const std::vector<std::string> words = Arguments();
  // Options only: the host's start of the window mode attaches to no console.
  if (words.size() > 1 && words[1].starts_with("-")) {
    AutomationStreams streams;
    if (const auto status = AnswerInfoOption(words[1], streams.out, streams.err)) return *status;
  }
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
  HandshakeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (check) {
    AutomationStreams streams;
    // Ctrl+C, Ctrl+Break or a closing console ends the check as it ends a
    // run: through the check's clean-up, which closes the port.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    const int status = RunAdapterCheckOnPort(words.size() > 2 ? words[2] : "", streams.out,
                                             [] { return StopRequested.load(); });
    streams.Finish();
    if (HandshakeDone != nullptr) SetEvent(HandshakeDone);
    return status;
  }
  return automation ? RunAutomation(words) : RunWindow(instance, words);
}
