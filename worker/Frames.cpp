#include "worker/Frames.h"

namespace offaccel {

// PLACEHOLDER (frames): to be written.
uint8_t CheckSum(const TBuffer&, int32_t, int32_t) { return 0; }
std::string HexDump(const TBuffer&, int32_t, int32_t) { return {}; }
THeaderForm WakeUpHeaderForm(uint8_t) { return THeaderForm::Iso9141; }
THeaderForm ScriptHeaderForm(uint8_t) { return THeaderForm::Iso9141; }
int32_t BuildFrame(TBuffer&, THeaderForm, bool, uint8_t, uint8_t, std::span<const uint8_t>) {
  return 0;
}

}  // namespace offaccel
