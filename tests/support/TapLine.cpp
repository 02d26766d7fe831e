/*
 * Sits between a caller and another line, counting writes to decide when reads go dead. It keeps
 * its own copy of the time-outs and the stop check, because a dead read never reaches the inner
 * line and must time itself.
 */
#include "support/TapLine.h"

#include <algorithm>

namespace offaccel {

int TapLine::SetTimeouts(const SerialTimeouts& timeouts) {
  timeouts_ = timeouts;
  return inner_.SetTimeouts(timeouts);
}

int TapLine::Read(uint8_t* dst, uint32_t max, uint32_t& got) {
  // With deadAfterWrites 2, reads go dead from the third write on; with 0, from the first.
  if (deadAfterWrites >= 0 && writes_ > deadAfterWrites) {
    got = 0;
    // The whole total time-out, in steps that a stop request cuts short.
    uint32_t left = timeouts_.ReadTotalTimeoutMultiplier * max + timeouts_.ReadTotalTimeoutConstant;
    // A total of 120 ms is slept as 50, 50 and 20, with the stop check asked before each step.
    while (left > 0 && !(stopRequested_ && stopRequested_())) {
      const uint32_t step = std::min<uint32_t>(left, 50);
      clock_.Sleep(step);
      left -= step;
    }
    return 0;
  }
  return inner_.Read(dst, max, got);
}

void TapLine::SetStopCheck(std::function<bool()> stopRequested) {
  stopRequested_ = stopRequested;
  inner_.SetStopCheck(std::move(stopRequested));
}

int TapLine::Write(const uint8_t* src, uint32_t count, uint32_t& written) {
  ++writes_;
  // The hook runs before the inner line gets the bytes; its write numbers start at 1.
  if (onWrite) onWrite(writes_, src, count);
  return inner_.Write(src, count, written);
}

}  // namespace offaccel
