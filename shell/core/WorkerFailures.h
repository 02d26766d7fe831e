#pragma once
#include <string>

#include "worker/COMLib.h"

namespace offaccel {

// What the worker could not do at the end of its run ("dev.set" or the
// trace not written, the end itself failed), as lines for standard error,
// each ended by a line feed. The worker keeps these as facts and speaks to
// nobody: a blocking write from its thread to an output nobody reads would
// hold it before cmdDone, and so the close. Empty while no worker has
// finished (none was made, it never ran, or it still runs).
std::string WorkerFailureLines(const COMLib* worker);

}  // namespace offaccel
