#include "platform/posix/PosixThreadPriority.h"

namespace offaccel {

// PLACEHOLDER (wake-up timing): to be written.
bool PosixThreadPriority::RaiseTimeCritical() { return false; }
void PosixThreadPriority::RestoreNormal() {}
void PosixThreadPriority::BeginFineTimer() {}
void PosixThreadPriority::EndFineTimer() {}

}  // namespace offaccel
