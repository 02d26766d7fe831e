#include "worker/COMLib.h"

namespace offaccel {

// PLACEHOLDER (wake-up): to be written.
void COMLib::EnterTimingFrame() {}
void COMLib::LeaveTimingFrame(bool, std::string_view) {}
bool COMLib::Init5Baud() { return false; }
bool COMLib::InitFast() { return false; }

}  // namespace offaccel
