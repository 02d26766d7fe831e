// Arbitrary bytes as "dev.ini": the reader must end with a value or a clear
// error, never crash, and never keep a line longer than its 255 characters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/startup/DevIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  offaccel::TControlBlock ctl;
  std::string error;
  // The first byte says whether the file goes on beyond the bytes given.
  const bool cut = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool ok = offaccel::ParseDevIni(bytes, cut, "dev.ini", ctl, error);
  if (ok != error.empty()) std::abort();  // a failure always says why
  // The error quotes at most one line of at most 255 characters.
  if (error.size() > 255 + 64) std::abort();
  return 0;
}
