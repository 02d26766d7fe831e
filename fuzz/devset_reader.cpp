// Feeds arbitrary bytes to the "dev.set" decoding: it must take exactly the
// first 16 bytes or refuse, and what it takes must encode back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "worker/DevSetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  offaccel::TDevSet values;
  const bool ok = offaccel::DecodeDevSet(std::span<const uint8_t>(data, size), values);
  if (ok != (size >= offaccel::kDevSetSize)) std::abort();
  if (ok) {
    const auto bytes = offaccel::EncodeDevSet(values);
    if (std::memcmp(bytes.data(), data, bytes.size()) != 0) std::abort();
  }
  return 0;
}
