#pragma once

namespace offaccel {

// What the console twin's window mode, started from a prompt, does with a
// console event (Ctrl+C, Ctrl+Break, the console closed, log-off, shut-down).
struct ConsoleEventAnswer {
  enum class Step {
    EndProcess,     // at once, with `status`: a start-up message box is open,
                    // nothing is learned and nothing waits to be written
    LeaveToSystem,  // before the window is shown: the event ends the process
                    // as it ends any console program
    CloseWindow,    // as Exit does, through the close handshake ("dev.set", the trace)
  };
  Step step;
  int status = 0;  // with EndProcess, the process's exit status
};

// From whether the window is shown and whether a start-up message box is
// open; a box over the shown window is no start-up box.
ConsoleEventAnswer AnswerConsoleEventInWindowMode(bool windowShown, bool messageOpen);

}  // namespace offaccel
