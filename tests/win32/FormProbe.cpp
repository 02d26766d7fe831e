// Test helper for the window under wine: finds a visible top-level window by
// its exact title and prints, in UTF-8, what Windows itself says of it and of
// its controls, so that a test can check the form without reading pixels:
//   window <client width> <client height> origin <x> <y> style <hex> exstyle <hex> dpi <n>
// (origin: where the client area starts inside the window's outer rectangle)
//   owner <visible 0/1> exstyle <hex>          (or "owner none")
//   control <id> <class> <visible 0/1> <x> <y> <width> <height> <text>
// Exits 1 when no such window exists.
//   formprobe --end-session <window title>
// tells the window (shown or hidden) that the session ends (a log-off), as
// Windows does, and returns once the window has handled WM_ENDSESSION.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/WideText.h"

namespace {

using offaccel::Utf8ToWide;
using offaccel::WideToUtf8;

struct TSearch {
  std::wstring title;
  bool hiddenToo = false;  // automation mode's window is never shown
  HWND found = nullptr;
};

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), int(text.size()))));
  return text;
}

BOOL CALLBACK MatchTitle(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<TSearch*>(param);
  if ((search->hiddenToo || IsWindowVisible(window)) && TextOf(window) == search->title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Line breaks of a control's text printed as "\n", so one control is one line.
std::string OneLine(const std::wstring& text) {
  std::string out;
  for (char c : WideToUtf8(text)) {
    if (c == '\r') continue;
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM param) {
  const HWND form = reinterpret_cast<HWND>(param);
  if (GetParent(control) != form) return TRUE;
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
  wchar_t kind[64] = {};
  GetClassNameW(control, kind, 64);
  std::printf("control %d %s %d %ld %ld %ld %ld %s\n", GetDlgCtrlID(control),
              WideToUtf8(kind).c_str(), IsWindowVisible(control) ? 1 : 0, rect.left, rect.top,
              rect.right - rect.left, rect.bottom - rect.top, OneLine(TextOf(control)).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end with LF alone, for the shell
  const bool endSession = argc == 3 && std::wstring(argv[1]) == L"--end-session";
  if (argc != 2 && !endSession) {
    std::fprintf(stderr, "usage: formprobe [--end-session] <window title>\n");
    return 2;
  }
  TSearch search{argv[argc - 1], endSession};
  EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 1;
  const HWND window = search.found;

  if (endSession) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                        &answer);
    std::printf("queryendsession %d\n", answer != 0 ? 1 : 0);
    const LRESULT sent = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                             SMTO_NORMAL, 60000, &answer);
    std::printf("endsession %s\n", sent != 0 ? "handled" : "timed out");
    return sent != 0 ? 0 : 3;
  }

  RECT client{}, outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  UINT dpi = 96;
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  if (const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")))) {
    dpi = getDpi(window);
  }
  std::printf("window %ld %ld origin %ld %ld style %08lx exstyle %08lx dpi %u\n", client.right,
              client.bottom, origin.x - outer.left, origin.y - outer.top,
              static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
  if (const HWND owner = GetWindow(window, GW_OWNER)) {
    std::printf("owner %d exstyle %08lx\n", IsWindowVisible(owner) ? 1 : 0,
                static_cast<unsigned long>(GetWindowLongW(owner, GWL_EXSTYLE)));
  } else {
    std::printf("owner none\n");
  }
  EnumChildWindows(window, PrintControl, reinterpret_cast<LPARAM>(window));
  return 0;
}
