#pragma once
#include <atomic>
#include <cstdint>
#include <ostream>

#include "shell/core/CommandLine.h"
#include "shell/core/ModuleStartup.h"
#include "shell/core/StatusTexts.h"
#include "worker/TControlBlock.h"

namespace offaccel {

// Exit statuses of the automation mode.
enum THeadlessExit : int {
  exitLearned = 0,       // Progress 0x0F: all three answers confirmed
  exitNotConfirmed = 2,  // the exchange began but the learning was not confirmed
  exitNoEcu = 3,         // only the echo came back
  exitNoAdapter = 4,     // not even the echo came back
  exitFailed =
      5,  // the port failed, the adapter cannot work with the ECU, or no answer could be read
  exitStartupError = 6,      // "dev.ini" missing or malformed, "dev.set" unreadable
  exitAlreadyRunning = 7,    // another module is running
  exitDevSetNotWritten = 8,  // the run ended, but "dev.set" could not be written
  exitStopped = 11           // stopped before any attempt had an outcome (the check's too)
};

// The exit status for the outcome of a finished run.
int HeadlessExitCode(const TOutcomeFacts& facts);

// The automation mode: the same start-up and procedure as the window, with
// Start pressed at once. Prints every change of the phase text and then the
// outcome text to `out`, start-up messages to `err`, closes through the same
// handshake as the window and returns the exit status. `stop` (set from a
// signal handler) ends a run early the way the window's Exit does.
int RunHeadless(const TCommandLine& args, TControlBlock& ctl, TModuleStartup& module,
                std::ostream& out, std::ostream& err, const std::atomic<bool>& stop);

}  // namespace offaccel
