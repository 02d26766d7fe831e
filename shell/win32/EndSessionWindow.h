#pragma once
#include <functional>
#include <thread>

namespace offaccel {

// Automation mode's hidden top-level window: Windows tells log-off and
// shutdown only to programs with windows (console events reach services
// alone), so without it the module would be ended without "dev.set" and
// the trace. It lives on a thread of its own with its own message loop. On
// WM_ENDSESSION it calls `endSession`, which must return once the files are
// written, and blocks the shutdown with a reason meanwhile.
class EndSessionWindow {
 public:
  // The window's title; it is never shown.
  static constexpr const wchar_t* kTitle = L"offaccel --headless";

  explicit EndSessionWindow(std::function<void()> endSession);
  ~EndSessionWindow();
  EndSessionWindow(const EndSessionWindow&) = delete;
  EndSessionWindow& operator=(const EndSessionWindow&) = delete;

 private:
  void Run();

  std::function<void()> endSession_;
  void* window_ = nullptr;  // HWND, set by the window's thread
  void* ready_ = nullptr;   // event: the window exists (or could not be made)
  std::thread thread_;
};

}  // namespace offaccel
