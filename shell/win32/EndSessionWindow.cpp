#include "shell/win32/EndSessionWindow.h"

#include <windows.h>

#include <system_error>
#include <utility>

namespace offaccel {

namespace {

constexpr const wchar_t* kClassName = L"offaccel.EndSession";

LRESULT CALLBACK EndSessionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        // Windows may end the process as soon as this returns: the files
        // are written first, and the shutdown screen says why it waits.
        ShutdownBlockReasonCreate(window, L"Запись dev.set и протокола");
        const auto* endSession = reinterpret_cast<const std::function<void()>*>(
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (endSession != nullptr && *endSession) (*endSession)();
        ShutdownBlockReasonDestroy(window);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

std::thread EndSessionWindow::DefaultStartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

EndSessionWindow::EndSessionWindow(std::function<void()> endSession, StartThread startThread)
    : endSession_(std::move(endSession)) {
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  try {
    thread_ = startThread([this] { Run(); });
  } catch (const std::system_error& e) {
    failure_ = e.what();
    return;
  }
  // Ready before the run starts, so that a log-off during it is heard.
  if (ready_ != nullptr) WaitForSingleObject(ready_, 5000);
}

EndSessionWindow::~EndSessionWindow() {
  if (thread_.joinable()) {
    // The window, once made, ends the thread's message loop as it closes; a
    // thread still making it is waited for until it is known.
    if (ready_ != nullptr) WaitForSingleObject(ready_, INFINITE);
    if (void* window = window_.load()) PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
    thread_.join();
  }
  if (ready_ != nullptr) CloseHandle(ready_);
}

void EndSessionWindow::Run() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = EndSessionProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  // A top-level window (a message-only one hears no end of the session),
  // never shown, off the task bar.
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, kTitle, WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, instance, nullptr);
  if (window != nullptr)
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&endSession_));
  window_.store(window);
  if (ready_ != nullptr) SetEvent(ready_);
  // Without a window (no desktop) there is nothing to hear: the run goes on.
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace offaccel
