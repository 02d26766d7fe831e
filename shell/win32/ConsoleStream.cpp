#include "shell/win32/ConsoleStream.h"

#include "platform/win32/WideText.h"

namespace offaccel {

namespace {

bool Usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

ConsoleStreamBuf::ConsoleStreamBuf(HANDLE handle) : handle_(handle) {
  DWORD mode = 0;
  console_ = handle_ != nullptr && GetConsoleMode(handle_, &mode) != 0;
}

ConsoleStreamBuf::~ConsoleStreamBuf() {
  sync();
}

ConsoleStreamBuf::int_type ConsoleStreamBuf::overflow(int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    pending_.push_back(traits_type::to_char_type(ch));
  }
  return traits_type::not_eof(ch);
}

std::streamsize ConsoleStreamBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  return n;
}

int ConsoleStreamBuf::sync() {
  if (pending_.empty() || handle_ == nullptr) {
    pending_.clear();
    return 0;
  }
  std::string text;
  text.swap(pending_);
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
    // A reader that went away must not stop the module: the result is ignored.
    WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }
  return 0;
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
