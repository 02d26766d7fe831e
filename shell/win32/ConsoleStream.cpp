#include "shell/win32/ConsoleStream.h"

#include <algorithm>
#include <string>

#include "platform/win32/HandleCalls.h"
#include "platform/win32/WideText.h"

namespace offaccel {

namespace {

using Steady = std::chrono::steady_clock;

bool Usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

bool SetWaitMode(HANDLE pipe, DWORD mode) {
  return SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) != 0;
}

// Writes to a pipe within `deadline`. The write end of an anonymous pipe has
// no way to wait for room, so the pipe is put into no-wait mode for the
// flush: a write then takes what fits and returns at once, and what is left
// is tried again shortly until the deadline. The pipe is put back into wait
// mode afterwards, as another holder of the same pipe (the program that
// started this one, the other standard stream) expects it.
// `failed`: the reader went away, nothing will take text again.
std::size_t WriteToPipeWithin(HANDLE pipe, std::string_view text, Steady::time_point deadline,
                              bool& failed) {
  if (!SetWaitMode(pipe, PIPE_NOWAIT)) {
    // Not a pipe that has modes (a socket as a standard handle): written as before.
    DWORD done = 0;
    failed = WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) == 0;
    return failed ? 0 : done;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(pipe, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) {
      failed = true;  // a reader that went away: nothing to wait for
      break;
    }
    done += n;
    if (n > 0) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) break;
    Sleep(static_cast<DWORD>(std::min<long long>(left.count(), 5)));
  }
  SetWaitMode(pipe, PIPE_WAIT);
  return done;
}

void WriteToConsole(HANDLE console, std::wstring_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(console, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                       nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

// The UTF-8 text as a console shows it: UTF-16, each line end as CR LF.
std::wstring ConsoleText(std::string_view utf8) {
  std::wstring lines;
  for (wchar_t c : Utf8ToWide(utf8)) {
    if (c == L'\n') lines.push_back(L'\r');
    lines.push_back(c);
  }
  return lines;
}

// The UTF-8 text as bytes of `codePage`; a code page the system cannot
// convert to keeps the UTF-8 bytes rather than losing the text.
std::string CodePageText(std::string_view utf8, unsigned codePage) {
  if (codePage == CP_UTF8) return std::string(utf8);
  std::string bytes = WideToCodePage(Utf8ToWide(utf8), codePage);
  return bytes.empty() ? std::string(utf8) : bytes;
}

}  // namespace

unsigned OutputCodePage() {
  const UINT console = GetConsoleOutputCP();  // 0 without a console
  return console != 0 ? console : GetOEMCP();
}

OutputForm OutputFormOf(HANDLE handle) {
  if (handle == nullptr) return {};
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return {OutputKind::Console, CP_UTF8};
  const OutputKind kind =
      GetFileType(handle) == FILE_TYPE_PIPE ? OutputKind::Pipe : OutputKind::File;
  return {kind, OutputCodePage()};
}

ConsoleStreamBuf::ConsoleStreamBuf(HANDLE handle, std::chrono::milliseconds maxWait)
    : ConsoleStreamBuf(handle, OutputFormOf(handle), maxWait, WriteToConsole) {}

ConsoleStreamBuf::ConsoleStreamBuf(HANDLE handle, OutputForm form,
                                   std::chrono::milliseconds maxWait, ConsoleWrite writeConsole,
                                   std::chrono::milliseconds overallWait)
    : BoundedFlushBuf(maxWait, overallWait), handle_(handle), form_(form) {
  if (form_.kind == OutputKind::Console) {
    writer_ = std::make_unique<HandOffWriter>([handle, writeConsole](const std::string& utf8) {
      writeConsole(handle, ConsoleText(utf8));
    });
  } else if (form_.kind == OutputKind::File) {
    writer_ = std::make_unique<HandOffWriter>([handle](const std::string& bytes) {
      // A failed write must not stop the module.
      (void)WriteAll(handle, bytes);
    });
  }
}

ConsoleStreamBuf::~ConsoleStreamBuf() {
  Drain();
}

std::string ConsoleStreamBuf::SinkBytes(std::string_view text) {
  // A console takes UTF-16, made by its writer from the UTF-8 text; a pipe
  // or a file takes the bytes of its code page, so that text held for a
  // slow reader is handed on from where the reader stopped.
  if (form_.kind == OutputKind::Pipe || form_.kind == OutputKind::File)
    return CodePageText(text, form_.codePage);
  return std::string(text);
}

std::size_t ConsoleStreamBuf::HandOn(std::string_view bytes, Deadline deadline) {
  switch (form_.kind) {
    case OutputKind::None:
      return bytes.size();  // nowhere to write: nothing is held up
    case OutputKind::Console:
    case OutputKind::File:
      return writer_->Offer(std::string(bytes), deadline) ? bytes.size() : 0;
    case OutputKind::Pipe:
      break;
  }
  bool failed = false;
  const std::size_t done = WriteToPipeWithin(handle_, bytes, deadline, failed);
  if (failed) SinkFailed();
  return done;
}

HANDLE WindowModeHandle(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  return Usable(h) ? h : nullptr;
}

HANDLE AutomationHandle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (Usable(h)) return h;
  // Started from a console without redirection: a GUI-subsystem program has
  // no standard handles of its own, so it writes to its parent's console.
  static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (!attached) return nullptr;
  static const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  return console == INVALID_HANDLE_VALUE ? nullptr : console;
}

}  // namespace offaccel
