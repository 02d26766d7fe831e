#include "platform/posix/PosixSerialLine.h"

#include <cerrno>

namespace offaccel {

// PLACEHOLDER (serial port): to be written.
PosixSerialLine::~PosixSerialLine() { Close(); }
int PosixSerialLine::Open(const std::string&) { return ENOENT; }
void PosixSerialLine::Close() {}
int PosixSerialLine::Purge(unsigned) { return EBADF; }
int PosixSerialLine::ReadRate(int32_t&) { return EBADF; }
int PosixSerialLine::Configure(int32_t) { return EBADF; }
int PosixSerialLine::RaiseDtr() { return EBADF; }
int PosixSerialLine::SetBreak() { return EBADF; }
int PosixSerialLine::ClearBreak() { return EBADF; }
int PosixSerialLine::SetTimeouts(const SerialTimeouts&) { return EBADF; }
int PosixSerialLine::Read(uint8_t*, uint32_t, uint32_t&) { return EBADF; }
int PosixSerialLine::Write(const uint8_t*, uint32_t, uint32_t&) { return EBADF; }

}  // namespace offaccel
