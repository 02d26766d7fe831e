#include "worker/COMLib.h"

namespace offaccel {

// PLACEHOLDER (learning procedure): only gives the request back.
void COMLib::LoadScript() {}
void COMLib::RunScript() {}
void COMLib::RunLearning() { Ctl->ClearCommandBits(cmdRun); }
void COMLib::StopCommunication() {}

}  // namespace offaccel
