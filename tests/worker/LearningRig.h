#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "WakeUpRig.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "support/FakeThreadPriority.h"
#include "support/FaultInjectingLine.h"
#include "support/NullPlatform.h"
#include "worker/COMLib.h"

namespace offaccel::test {

// Passes everything to the simulated line, but can run a hook on each write
// (to act "while" a request is under way) and can play an adapter that goes
// dead after a number of writes: its reads then bring nothing and last their
// whole total time-out.
class TapLine : public SerialLine {
 public:
  TapLine(SerialLine& inner, Clock& clock) : inner_(inner), clock_(clock) {}

  std::function<void(int writeNumber, const uint8_t* bytes, uint32_t count)> onWrite;
  int deadAfterWrites = -1;  // -1: never

  int Open(const std::string& name) override { return inner_.Open(name); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  int Purge(unsigned flags) override { return inner_.Purge(flags); }
  int ReadRate(int32_t& baud) override { return inner_.ReadRate(baud); }
  int Configure(int32_t baud) override { return inner_.Configure(baud); }
  int RaiseDtr() override { return inner_.RaiseDtr(); }
  int SetBreak() override { return inner_.SetBreak(); }
  int ClearBreak() override { return inner_.ClearBreak(); }
  int SetTimeouts(const SerialTimeouts& t) override {
    timeouts_ = t;
    return inner_.SetTimeouts(t);
  }
  int Read(uint8_t* dst, uint32_t max, uint32_t& got) override {
    if (deadAfterWrites >= 0 && writes_ > deadAfterWrites) {
      got = 0;
      // The whole total time-out, in steps that a stop request cuts short.
      uint32_t left =
          timeouts_.ReadTotalTimeoutMultiplier * max + timeouts_.ReadTotalTimeoutConstant;
      while (left > 0 && !(stopRequested_ && stopRequested_())) {
        const uint32_t step = std::min<uint32_t>(left, 50);
        clock_.Sleep(step);
        left -= step;
      }
      return 0;
    }
    return inner_.Read(dst, max, got);
  }
  void SetStopCheck(std::function<bool()> stopRequested) override {
    stopRequested_ = stopRequested;
    inner_.SetStopCheck(std::move(stopRequested));
  }
  int Write(const uint8_t* src, uint32_t count, uint32_t& written) override {
    ++writes_;
    if (onWrite) onWrite(writes_, src, count);
    return inner_.Write(src, count, written);
  }

 private:
  SerialLine& inner_;
  Clock& clock_;
  SerialTimeouts timeouts_;
  std::function<bool()> stopRequested_;
  int writes_ = 0;
};

// A worker on the virtual clock against the simulated adapter and ECU, set
// up like the demo device, with the high-time correction a USB adapter needs
// and a 700 ms pause between attempts.
struct LearningRig {
  explicit LearningRig(SimScenario scenario = {}) : sim(clock, std::move(scenario)) {
    SetUpDemoLink(ctl);
    ctl.PortName = "SIM";
    ctl.Rto = 200;
    ctl.P4 = 10;
    ctl.TiniHAdj = 2;
    ctl.RetryPause = 7;
    worker.Ctl = &ctl;
  }

  // Start pressed: the worker's loop would call RunLearning next.
  void Run() {
    ctl.SetCommandBits(static_cast<int16_t>(cmdAlive | cmdRun));
    worker.RunLearning();
  }
  std::vector<std::string> Trace() const { return TraceTexts(worker); }
  int Count(const std::string& text) const {
    const std::vector<std::string> trace = Trace();
    return static_cast<int>(std::count(trace.begin(), trace.end(), text));
  }
  // The pauses between attempts (the timing frame's own sleeps are 300 ms).
  std::vector<uint32_t> Pauses() const {
    std::vector<uint32_t> pauses;
    for (uint32_t ms : clock.Sleeps())
      if (ms != 300) pauses.push_back(ms);
    return pauses;
  }

  VirtualClock clock;
  SimLine sim;
  FaultInjectingLine faults{sim};
  TapLine line{faults, clock};
  FakeThreadPriority priority{&clock};
  FakeFileVersion fileVersion;
  TControlBlock ctl;
  COMLib worker{TWorkerPlatform{clock, line, priority, fileVersion}};
};

}  // namespace offaccel::test
