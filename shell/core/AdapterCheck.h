#pragma once
#include <ostream>
#include <string>

#include "platform/Clock.h"
#include "platform/SerialLine.h"
#include "platform/ThreadPriority.h"

namespace offaccel {

// Exit statuses of the adapter check (another module running is 7, as in
// automation mode).
enum TAdapterCheckExit : int {
  checkWakeUpPossible = 0,  // at least one wake-up can work through this adapter
  checkNoWakeUp = 9,        // neither wake-up can
  checkCannotJudge = 10,    // nothing echoed: no 12 V at the adapter, or no K-Line adapter
  checkPortFailed = 5,      // the port did not open
};

// Judges the cable on `portName` with no car (or the ignition off): opens
// the port as a learning run does and, inside the timing frame a learning
// run's wake-up has, checks the echo of a test pattern, its delay (the
// worst of several), the rates 10400 and 360 bit/s as the echo of a long
// pattern measures them, and the break made and judged as the learning run
// makes and judges it; where nothing echoed, whether a command adapter
// answers. One line with a verdict and one line of advice each, then the
// verdict for both wake-ups, which is what a learning run on this adapter
// will find. Returns the exit status. Texts are English, in UTF-8.
int RunAdapterCheck(const std::string& portName, SerialLine& line, Clock& clock,
                    ThreadPriority& priority, std::ostream& out);

// The check as the module's command line starts it: on the system's port,
// or on the simulated adapter for "SIM" and "SIM:<scenario>", on the real clock.
int RunAdapterCheckOnPort(const std::string& portName, std::ostream& out);

}  // namespace offaccel
