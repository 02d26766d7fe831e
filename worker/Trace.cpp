#include <cstdint>

#include "worker/COMLib.h"
#include "worker/ParentDirectory.h"
#include "worker/TraceFile.h"

namespace offaccel {

namespace {

// The first `count` characters of UTF-8 text (a str255 holds 255 characters).
std::string FirstCharacters(const std::string& utf8, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < utf8.size(); ++n) {
    ++pos;
    while (pos < utf8.size() && (static_cast<uint8_t>(utf8[pos]) & 0xC0) == 0x80) ++pos;
  }
  return utf8.substr(0, pos);
}

}  // namespace

void COMLib::AddLog(std::string_view text) {
  if (Ctl == nullptr || Ctl->TraceOn != 1) return;
  // Modulo 2^32: the counter may wrap during a run.
  const uint32_t delta = Platform.clock.TickMs() - StartTick;
  LogLines.push_back(TraceLine(delta, text));
}

std::string COMLib::GetHostVersion() {
  try {
    const std::string file = ParentDirectory(Ctl->DevDir.str()) + "Vemtar.exe";
    return FirstCharacters(Platform.fileVersion.FileVersionText(file), str255::kMax);
  } catch (...) {
    return {};  // any failure leaves the banner without a version
  }
}

}  // namespace offaccel
