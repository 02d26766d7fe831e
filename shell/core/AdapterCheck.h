#pragma once
#include <ostream>
#include <string>

#include "platform/Clock.h"
#include "platform/SerialLine.h"

namespace offaccel {

// Exit statuses of the adapter check (another module running is 7, as in
// automation mode).
enum TAdapterCheckExit : int {
  checkWakeUpPossible = 0,  // at least one wake-up can work through this adapter
  checkNoWakeUp = 9,        // neither wake-up can
  checkPortFailed = 5,      // the port did not open
};

// Judges the cable on `portName` with no car (or the ignition off): opens
// the port as a learning run does and checks the adapter's identity, the
// rates 10400 and 360 bit/s read back, the echo of a test pattern and its
// delay, the break, and (where nothing echoed) a command adapter; one line
// with a verdict and one line of advice each, then the verdict for both
// wake-ups. Returns the exit status. Texts are English, in UTF-8.
int RunAdapterCheck(const std::string& portName, SerialLine& line, Clock& clock, std::ostream& out);

// The check as the module's command line starts it: on the system's port,
// or on the simulated adapter for "SIM" and "SIM:<scenario>", on the real clock.
int RunAdapterCheckOnPort(const std::string& portName, std::ostream& out);

}  // namespace offaccel
