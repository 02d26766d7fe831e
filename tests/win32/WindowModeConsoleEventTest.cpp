// What the console twin's window mode does with Ctrl+C or a closing console,
// from what is on screen: the decision, not the event, which under wine would
// need a terminal for the console and a desktop for the box.
#include <gtest/gtest.h>

#include "shell/win32/WindowModeConsoleEvent.h"

namespace offaccel {
namespace {

TEST(WindowModeConsoleEvent, AStartupBoxEndsWithTheStartupErrorTheWindowCloses) {
  using Step = ConsoleEventAnswer::Step;
  const struct {
    const char* name;
    bool windowShown;
    bool messageOpen;
    Step step;
    int status;
  } cases[] = {
      {"start-up message box", false, true, Step::EndProcess, 6},
      {"before the window, no box", false, false, Step::LeaveToSystem, 0},
      {"the window shown", true, false, Step::CloseWindow, 0},
      {"a box over the shown window", true, true, Step::CloseWindow, 0},
  };
  for (const auto& c : cases) {
    const ConsoleEventAnswer answer = AnswerConsoleEventInWindowMode(c.windowShown, c.messageOpen);
    EXPECT_EQ(answer.step, c.step) << c.name;
    EXPECT_EQ(answer.status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace offaccel
