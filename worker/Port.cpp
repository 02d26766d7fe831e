#include "worker/COMLib.h"

namespace offaccel {

// PLACEHOLDER (serial port): to be written.
void COMLib::OpenPort() {}
void COMLib::ClosePort() {}
bool COMLib::ApplyTimeouts(TTimeoutProfile) { return false; }
SerialTimeouts COMLib::ProfileTimeouts(TTimeoutProfile) const { return {}; }
bool COMLib::WriteTx(uint32_t) { return false; }
bool COMLib::ReadRx(uint32_t) { return false; }

}  // namespace offaccel
