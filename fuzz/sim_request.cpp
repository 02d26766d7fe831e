// Feeds arbitrary bytes to the simulated ECU as request frames after a
// wake-up: frame decoding must stay within the bytes, the adapter must echo
// every byte, and whatever the ECU answers must carry a valid checksum.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "sim/SimFrames.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"

namespace {

using namespace std::chrono_literals;

void CheckDecoding(std::span<const uint8_t> bytes) {
  const offaccel::SimFrameExtent extent = offaccel::RequestExtent(bytes);
  if (extent.kind != offaccel::SimFrameExtent::Complete) return;
  if (extent.length > bytes.size()) std::abort();
  const auto request = offaccel::DecodeRequest(bytes.first(extent.length));
  if (!request || request->data.empty() || request->data.size() >= extent.length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2000) return 0;
  const std::span<const uint8_t> bytes(data, size);
  CheckDecoding(bytes);

  offaccel::VirtualClock clock(0);
  offaccel::SimLine line(clock, offaccel::SimScenario{});
  uint32_t count = 0;
  line.Open("SIM");
  line.SetBreak();
  clock.Advance(25ms);
  line.ClearBreak();
  clock.Advance(23ms);
  const uint8_t startCommunication[] = {0x81, 0x10, 0xF1, 0x81, 0x03};
  line.Write(startCommunication, 5, count);
  line.SetTimeouts({200, 15, 100, 5, 0});
  std::vector<uint8_t> back(3200);
  line.Read(back.data(), 3200, count);
  if (count != 13) std::abort();  // pulse byte, echo, positive answer

  line.Write(data, static_cast<uint32_t>(size), count);
  line.Read(back.data(), 3200, count);
  // The adapter echoed every byte in order (the ECU may answer a frame while
  // later ones are still being written, so answers can fall between them).
  std::vector<uint8_t> echo;
  for (const offaccel::SimReceivedByte& b : line.Received()) {
    if (b.origin == offaccel::SimByteOrigin::Echo) echo.push_back(b.value);
  }
  if (echo.size() != size + 5 || !std::equal(bytes.begin(), bytes.end(), echo.begin() + 5)) {
    std::abort();
  }
  clock.Advance(10s);  // let any answer still under way arrive
  // Every answer the ECU sent is a frame in the address form with a good checksum.
  std::vector<uint8_t> answer;
  for (const offaccel::SimReceivedByte& b : line.Received()) {
    if (b.origin == offaccel::SimByteOrigin::Ecu) answer.push_back(b.value);
  }
  size_t p = 0;
  while (p < answer.size()) {
    const size_t length = 4 + (answer[p] & 0x3F);
    if (p + length > answer.size()) std::abort();
    if (offaccel::SimChecksum(std::span(answer).subspan(p, length - 1)) != answer[p + length - 1]) {
      std::abort();
    }
    p += length;
  }
  return 0;
}
