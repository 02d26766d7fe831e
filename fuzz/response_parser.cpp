// Fuzzes the answer scan. The bytes outside Start..Last are poisoned for
// AddressSanitizer, so any read of them (or past the buffer) stops the run.
//
// Input: byte 0 picks Start (1 + 8 * k, so that the poisoned prefix fills
// whole shadow granules), byte 1 the expected responder (bit 0 of byte 2
// lifts it above 0xFF), bytes 3.. are the bytes received from Start on.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "support/NullPlatform.h"
#include "worker/COMLib.h"

namespace {

using namespace offaccel;

struct Harness {
  VirtualClock clock;
  NullSerialLine line;
  FakeThreadPriority priority;
  FakeFileVersion version;
  TControlBlock ctl;
  COMLib worker{TWorkerPlatform{clock, line, priority, version}};
  // Heap storage: 16-byte aligned, so position 1 starts a shadow granule.
  std::unique_ptr<TBuffer> buf = std::make_unique<TBuffer>();

  Harness() {
    ctl.TraceOn = 1;
    worker.Ctl = &ctl;
  }
};

constexpr int32_t kLargestRead = 3200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Harness h;
  if (size < 3) return 0;
  const int32_t start = 1 + 8 * (data[0] % 64);
  const auto respAddr = static_cast<int16_t>(data[1] | ((data[2] & 1) << 8));
  const uint8_t* bytes = data + 3;
  const auto count =
      static_cast<int32_t>(std::min<std::size_t>(size - 3, kLargestRead + 1 - start));
  const int32_t last = start + count - 1;  // start - 1 when nothing came

  uint8_t* raw = h.buf->data();
  std::memcpy(raw + start - 1, bytes, static_cast<std::size_t>(count));
  ASAN_POISON_MEMORY_REGION(raw, static_cast<std::size_t>(start - 1));
  ASAN_POISON_MEMORY_REGION(raw + last, static_cast<std::size_t>(TBuffer::kSize - last));

  h.ctl.RespAddr = respAddr;
  h.ctl.Progress = 0;
  h.worker.LogLines.clear();
  h.worker.ResponsePending = (data[2] & 2) != 0;
  const bool nothing =
      h.worker.ParseResponses(*h.buf, static_cast<uint16_t>(start), static_cast<uint16_t>(last));

  ASAN_UNPOISON_MEMORY_REGION(raw, TBuffer::kSize);

  // One trace line per accepted frame; nothing classified for a responder
  // address no byte can carry; only the three answer bits are ever set.
  if (nothing != h.worker.LogLines.empty()) std::abort();
  if ((h.ctl.Progress.load() & ~(prStartAck | prStopAck | prResultAck)) != 0) std::abort();
  if (respAddr > 0xFF && h.ctl.Progress.load() != 0) {
    // Only no-address answers, which carry no responder, may still count.
    // A line is a 10-digit time, ": ", "     RxD:" and the dump.
    bool anyNoAddress = false;
    for (const std::string& line : h.worker.LogLines)
      anyNoAddress |= line.size() > 21 && line[21] >= '0' && line[21] <= '3';
    if (!anyNoAddress) std::abort();
  }
  return 0;
}
