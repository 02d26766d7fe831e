#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "support/NullPlatform.h"
#include "support/RecordingLine.h"
#include "worker/COMLib.h"

namespace offaccel::test {

// The trace texts without their millisecond stamps.
inline std::vector<std::string> TraceTexts(const COMLib& worker) {
  std::vector<std::string> texts;
  for (const std::string& line : worker.LogLines)
    texts.push_back(line.substr(12));  // "0000000000: "
  return texts;
}

// The link settings of the demo device, tracing on: 10400 bit/s, fast init,
// address header, ECU and responder 0x10, tester 0xF1, 25/25 ms pulse.
inline void SetUpDemoLink(TControlBlock& ctl) {
  ctl.TraceOn = 1;
  ctl.Baud = 10400;
  ctl.Rto = 100;
  ctl.TiniL = 25;
  ctl.TiniH = 25;
  ctl.EcuAddr = 0x10;
  ctl.RespAddr = 0x10;
  ctl.TesterAddr = 0xF1;
  ctl.ProtoFlags = pfAddress | pfFast;
}

// A recording adapter whose break release takes a while, as with some
// CH340 adapters: the time passes inside ClearBreak.
class SlowReleaseLine : public RecordingLine {
 public:
  explicit SlowReleaseLine(VirtualClock& clock) : RecordingLine(&clock), clock_(clock) {}
  std::chrono::milliseconds releaseDelay{0};
  int ClearBreak() override {
    clock_.Advance(releaseDelay);
    return RecordingLine::ClearBreak();
  }

 private:
  VirtualClock& clock_;
};

// A worker on the virtual clock with a control block set up for wake-ups.
template <class Line>
struct WakeUpRig {
  explicit WakeUpRig(uint32_t startTickMs = 0xFFFFF000u) : clock(startTickMs) {
    SetUpDemoLink(ctl);
    worker.Ctl = &ctl;
  }
  std::vector<std::string> Trace() const { return TraceTexts(worker); }

  VirtualClock clock;
  Line line{clock};
  FakeThreadPriority priority{&clock};
  FakeFileVersion fileVersion;
  TControlBlock ctl;
  COMLib worker{TWorkerPlatform{clock, line, priority, fileVersion}};
};

}  // namespace offaccel::test
