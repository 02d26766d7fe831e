// Arbitrary bytes as the first bytes of "dev.ini", once as the whole file and
// once as the front of a longer one: the reader must end with a value or a
// clear error, never crash, and never keep a line longer than its 255
// characters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/core/DevIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const bool cut : {false, true}) {
    offaccel::TControlBlock ctl;
    std::string error;
    const bool ok = offaccel::ParseDevIni(bytes, cut, "dev.ini", ctl, error);
    if (ok != error.empty()) std::abort();  // a failure always says why
    // The error quotes at most one line of at most 255 characters, each
    // shown as at most four ("\x1B" for a control character).
    if (error.size() > 4 * 255 + 80) std::abort();
  }
  return 0;
}
