#include <cstdint>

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
    return std::string(
        FirstUtf8Characters(Platform.fileVersion.FileVersionText(file), str255::kMax));
  } catch (...) {
    return {};  // any failure leaves the banner without a version
  }
}

}  // namespace offaccel
