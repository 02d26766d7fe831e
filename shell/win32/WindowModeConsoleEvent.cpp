#include "shell/win32/WindowModeConsoleEvent.h"

#include "shell/core/HeadlessRun.h"

namespace offaccel {

ConsoleEventAnswer AnswerConsoleEventInWindowMode(bool windowShown, bool messageOpen) {
  using Step = ConsoleEventAnswer::Step;
  if (windowShown) return {Step::CloseWindow};
  // The start-up error's status, as a stop during the box gives on Linux.
  if (messageOpen) return {Step::EndProcess, exitStartupError};
  return {Step::LeaveToSystem};
}

}  // namespace offaccel
