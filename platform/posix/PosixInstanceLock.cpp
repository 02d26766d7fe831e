#include "platform/posix/PosixInstanceLock.h"

namespace offaccel {

// PLACEHOLDER (single-instance guard): to be written.
PosixInstanceLock::~PosixInstanceLock() = default;
bool PosixInstanceLock::AlreadyRunning(const std::string&) { return false; }

}  // namespace offaccel
