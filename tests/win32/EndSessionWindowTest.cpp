// Automation mode's end-of-session window: a thread that cannot be made for
// it (a process or address-space limit) is reported and the run goes on,
// instead of the module being terminated by an escaped exception.
#include <gtest/gtest.h>
#include <windows.h>

#include <system_error>
#include <thread>

#include "shell/win32/EndSessionWindow.h"

namespace offaccel {
namespace {

// Whether the window itself answers a log-off is shown on Xvfb
// (window_under_wine.sh headless-logoff); here it may lack a desktop.
TEST(EndSessionWindow, AThreadThatCannotBeMadeIsReportedNotFatal) {
  bool asked = false;
  {
    EndSessionWindow window(
        [] {},
        [&](std::function<void()>) -> std::thread {
          asked = true;
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    EXPECT_TRUE(asked);
    EXPECT_NE(window.Failure().find("unavailable"), std::string::npos) << window.Failure();
  }
  EndSessionWindow listening([] {});
  EXPECT_EQ(listening.Failure(), "");
}

}  // namespace
}  // namespace offaccel
