#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/BoundedFlushBuf.h"
#include "platform/HandOffWriter.h"

namespace offaccel {

// What a standard handle of the automation mode is, and so how text reaches it.
enum class OutputKind { None, Console, Pipe, File };

// How text is put on a handle: a console takes UTF-16 whatever its code
// page; a pipe or a file takes bytes in `codePage` (65001: UTF-8).
struct OutputForm {
  OutputKind kind = OutputKind::None;
  unsigned codePage = CP_UTF8;
};

// The form the system gives `handle`, with OutputCodePage() for a pipe or file.
OutputForm OutputFormOf(HANDLE handle);

// What `type`, `findstr` and Windows PowerShell decode a pipe or a file
// with: the console's output code page where the process has a console
// (`chcp` shows and sets it), else the system's OEM code page.
unsigned OutputCodePage();

// An output stream buffer over a standard handle of the automation mode, the
// adapter check and the console twin. UTF-8 text is handed on at every flush
// (each line is flushed) in the handle's form, and no flush holds the module
// beyond its bound, as on Linux: a pipe is written in no-wait mode until the
// bound; a console or a file is written by a thread of its own, so that a
// console held by a mouse selection (QuickEdit blocks WriteConsoleW until
// the selection ends) or a file on a stalled share costs at most the bound;
// lines wait meanwhile in the bounded buffer until it takes text again.
class ConsoleStreamBuf : public BoundedFlushBuf {
 public:
  // Writes UTF-16 text to the console `handle` (WriteConsoleW).
  using ConsoleWrite = std::function<void(HANDLE handle, std::wstring_view text)>;

  explicit ConsoleStreamBuf(HANDLE handle,
                            std::chrono::milliseconds maxWait = std::chrono::milliseconds(200));
  // The form given, and for a console the call that writes to it.
  ConsoleStreamBuf(HANDLE handle, OutputForm form, std::chrono::milliseconds maxWait,
                   ConsoleWrite writeConsole, std::chrono::milliseconds overallWait = kOverallWait);
  ~ConsoleStreamBuf() override;

 protected:
  std::string SinkBytes(std::string_view text) override;
  std::size_t HandOn(std::string_view bytes, Deadline deadline) override;

 private:
  HANDLE handle_;
  OutputForm form_;
  std::unique_ptr<HandOffWriter> writer_;  // console and file
};

// The standard handle `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) as the
// automation mode finds it: the pipe, file or console it was started with,
// or else the console of the process that started it (attached once, for
// the GUI-subsystem module); null when there is neither.
HANDLE AutomationHandle(DWORD which);

// The standard handle `which` as the window mode was given it (the console
// twin's console, a redirection); null when there is none. Unlike
// AutomationHandle it attaches to no console: the host's start of the
// window shows none.
HANDLE WindowModeHandle(DWORD which);

}  // namespace offaccel
