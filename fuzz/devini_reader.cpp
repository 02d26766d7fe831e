// Arbitrary bytes as "dev.ini": the reader must end with a value or a clear
// error, never crash, and never keep a line longer than its 255 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/startup/DevIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  offaccel::TControlBlock ctl;
  std::string error;
  const bool ok = offaccel::ReadDevIni(file, "dev.ini", ctl, error);
  std::fclose(file);
  if (ok != error.empty()) std::abort();  // a failure always says why
  // The error quotes at most one line of at most 255 characters.
  if (error.size() > 255 + 64) std::abort();
  return 0;
}
