#pragma once
#include <chrono>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/SerialLine.h"

namespace offaccel {

// Whole milliseconds of a span, cut toward zero.
uint32_t WholeMs(std::chrono::nanoseconds span);

// The low phase of a fast-initialisation pulse made by break, as the line
// and the clock saw it: each edge is stamped right after its call returned.
// The learning run and the adapter check both make it this way, so that they
// judge an adapter alike.
struct BreakLowPhase {
  std::chrono::nanoseconds fell{};         // the set call had returned
  std::chrono::nanoseconds clearDue{};     // when the clear call was to be made
  std::chrono::nanoseconds clearCalled{};  // when it was made
  std::chrono::nanoseconds rose{};         // the clear call had returned
  int setError = 0;
  int clearError = 0;

  // The low phase in whole ms.
  uint32_t LowMs() const { return WholeMs(rose - fell); }
  // How long the clear call itself took, in whole ms: long where the chip
  // makes the break by itself.
  uint32_t ClearCallMs() const { return WholeMs(rose - clearCalled); }
  // How late the system let the module make the clear call.
  std::chrono::nanoseconds ClearLate() const { return clearCalled - clearDue; }
  // When the line would have risen had the clear call been made on time.
  std::chrono::nanoseconds RiseDue() const { return clearDue + (rose - clearCalled); }
  // The first failed call's error, 0 when none failed.
  int CallError() const { return setError != 0 ? setError : clearError; }
};

// Holds the line low for `lowMs` by break: the clear call is due `lowMs`
// after the set call returned, on the clock, so that a thread held up in
// between does not lengthen the pulse.
BreakLowPhase MakeBreakLowPhase(SerialLine& line, Clock& clock, int32_t lowMs);

}  // namespace offaccel
