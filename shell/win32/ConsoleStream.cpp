#include "shell/win32/ConsoleStream.h"

#include <algorithm>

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
std::size_t WriteToPipeWithin(HANDLE pipe, std::string_view text, Steady::time_point deadline) {
  if (!SetWaitMode(pipe, PIPE_NOWAIT)) {
    // Not a pipe that has modes (a socket as a standard handle): written as before.
    DWORD done = 0;
    return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) != 0 ? done
                                                                                              : 0;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(pipe, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) {
      break;  // a reader that went away: nothing to wait for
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

}  // namespace

ConsoleStreamBuf::ConsoleStreamBuf(HANDLE handle, std::chrono::milliseconds maxWait)
    : BoundedFlushBuf(maxWait), handle_(handle) {
  DWORD mode = 0;
  console_ = handle_ != nullptr && GetConsoleMode(handle_, &mode) != 0;
  pipe_ = !console_ && handle_ != nullptr && GetFileType(handle_) == FILE_TYPE_PIPE;
}

ConsoleStreamBuf::~ConsoleStreamBuf() {
  sync();
}

std::size_t ConsoleStreamBuf::HandOn(std::string_view text, Deadline deadline) {
  if (handle_ == nullptr) return text.size();  // nowhere to write: nothing is held up
  if (pipe_) return WriteToPipeWithin(handle_, text, deadline);
  DWORD done = 0;
  if (console_) {
    std::wstring wide = Utf8ToWide(text);
    // A console shows a line end as CR LF.
    std::wstring lines;
    for (wchar_t c : wide) {
      if (c == L'\n') lines.push_back(L'\r');
      lines.push_back(c);
    }
    WriteConsoleW(handle_, lines.data(), static_cast<DWORD>(lines.size()), &done, nullptr);
  } else {
    // A file takes the text whole; a failed write must not stop the module.
    WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }
  return text.size();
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
