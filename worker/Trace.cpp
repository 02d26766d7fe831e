#include <cstdint>

#include "platform/EscapedText.h"
#include "platform/Utf8.h"
#include "worker/COMLib.h"
#include "worker/CutPath.h"
#include "worker/TraceFile.h"

namespace offaccel {

void COMLib::AddLog(std::string_view text) {
  if (Ctl == nullptr || Ctl->TraceOn != 1) return;
  // Modulo 2^32: the counter may wrap during a run.
  const uint32_t delta = Platform.clock.TickMs() - StartTick;
  LogLines.push_back(TraceLine(delta, text));
}

std::string COMLib::GetHostVersion() {
  try {
    const std::string file = ParentDir(Ctl->DevDir.str()) + "Vemtar.exe";
    // The host program's own words: one line, shown harmlessly.
    return OutsideText(Platform.fileVersion.FileVersionText(file));
  } catch (...) {
    return {};  // any failure leaves the banner without a version
  }
}

}  // namespace offaccel
