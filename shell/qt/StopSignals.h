#pragma once
#include <atomic>

namespace offaccel {

// SIGINT, SIGTERM and SIGHUP turned into the module's ordinary close, so that
// a stop from a script, a terminal that goes away, or the system asking the
// module to end still writes "dev.set" and the trace. The handler only sets a
// flag and writes a byte to a pipe (both safe in a signal handler); the
// automation mode polls the flag, the window's event loop watches the pipe
// and closes the window as Exit would.
namespace StopSignals {

// Installs the handlers once; false when the pipe cannot be made (the flag
// still works then).
bool Install();

// Set once a stop signal has come.
const std::atomic<bool>& Requested();

// The pipe's reading end: readable once a stop signal has come; -1 without
// a pipe.
int WakeDescriptor();

// Empties the pipe, so that its watcher is not woken again for old signals.
void Drain();

}  // namespace StopSignals

}  // namespace offaccel
