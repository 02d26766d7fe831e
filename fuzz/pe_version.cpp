// Feeds arbitrary bytes to the host-version reader as if they were the
// host's program file: it must never read out of bounds, hang or crash,
// and whatever it returns is valid UTF-8.
#include <cstdint>
#include <cstdlib>

#include "platform/PeFileVersion.h"

namespace {

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<uint8_t>(s[i]);
    const std::size_t n = lead < 0x80         ? 1
                          : (lead >> 5) == 6  ? 2
                          : (lead >> 4) == 14 ? 3
                          : (lead >> 3) == 30 ? 4
                                              : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = offaccel::PeFileVersionText(std::span<const uint8_t>(data, size));
  if (!ValidUtf8(text)) std::abort();
  return 0;
}
