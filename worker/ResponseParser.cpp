#include "worker/COMLib.h"

namespace offaccel {

// PLACEHOLDER (response parser): to be written.
bool COMLib::ParseResponses(const TBuffer&, uint16_t, uint16_t) { return true; }
void COMLib::MarkResponse(const TBuffer&, uint16_t, uint16_t) {}

}  // namespace offaccel
