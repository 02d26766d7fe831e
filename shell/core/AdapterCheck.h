#pragma once
#include <functional>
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
  checkCannotJudge = 10,    // nothing echoed (no 12 V at the adapter, or no K-Line adapter)
  checkPortFailed = 5,      // the port did not open, or failed during the check
  checkStopped = 11,        // stopped before a verdict, as automation mode's stop before an
                            // outcome
};

// Judges the cable on `portName` with no car (or the ignition off): the
// worker measures it (MeasureAdapter: the echo, its delay, the rates, the
// break, a command adapter's answer) and each step is told here as it is
// taken, one line with a verdict and one line of advice each, then the
// verdict for both wake-ups, which is what a learning run on this adapter
// will find. Returns the exit status. Texts are Russian, as the window's are
// (technical tokens such as bit/s, 0x00 and chip names as they are), in
// UTF-8; strings from outside (the port's name, the device's names, the
// adapter's answers, the system's messages) are shown escaped, one line each.
// Once `stopRequested` returns true (asked between steps and while reading),
// the check ends without a verdict. Whatever ends it, a stop, a port that
// fails or a verdict, the port is closed with its settings as found.
int RunAdapterCheck(const std::string& portName, SerialLine& line, Clock& clock,
                    ThreadPriority& priority, std::ostream& out,
                    const std::function<bool()>& stopRequested = {});

// The check as the module's command line starts it: on the system's port,
// or on the simulated adapter for "SIM" and "SIM:<scenario>", on the real clock.
int RunAdapterCheckOnPort(const std::string& portName, std::ostream& out,
                          const std::function<bool()>& stopRequested = {});

}  // namespace offaccel
