#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace offaccel {

// Automation mode's hidden top-level window: Windows tells log-off and
// shutdown only to programs with windows (console events reach services
// alone), so without it the module would be ended without "dev.set" and
// the trace. It lives on a thread of its own with its own message loop. On
// WM_ENDSESSION it calls `endSession`, which must return once the files are
// written, and blocks the shutdown with a reason meanwhile. A thread that
// cannot be made (a process or address-space limit) leaves the run going
// without the window, as the worker's does not: Failure() says why.
class EndSessionWindow {
 public:
  // The window's title; it is never shown.
  static constexpr const wchar_t* kTitle = L"offaccel --headless";
  // Starts a thread with the body given; throws std::system_error when it cannot.
  using StartThread = std::function<std::thread(std::function<void()> body)>;

  explicit EndSessionWindow(std::function<void()> endSession,
                            StartThread startThread = DefaultStartThread);
  ~EndSessionWindow();
  EndSessionWindow(const EndSessionWindow&) = delete;
  EndSessionWindow& operator=(const EndSessionWindow&) = delete;

  // Why nobody listens for the end of the session; empty when the window's
  // thread runs.
  const std::string& Failure() const { return failure_; }

 private:
  static std::thread DefaultStartThread(std::function<void()> body);
  void Run();

  std::function<void()> endSession_;
  std::atomic<void*> window_{nullptr};  // HWND, set by the window's thread
  void* ready_ = nullptr;               // event: the window exists (or could not be made)
  std::thread thread_;
  std::string failure_;
};

}  // namespace offaccel
