#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/SerialLine.h"

namespace offaccel {

// Passes everything to the wrapped line, but can run a hook on each write
// (to act "while" a request is under way) and can play an adapter that goes
// dead after a number of writes: its reads then bring nothing and last their
// whole total time-out.
class TapLine : public SerialLine {
 public:
  TapLine(SerialLine& inner, Clock& clock) : inner_(inner), clock_(clock) {}

  std::function<void(int writeNumber, const uint8_t* bytes, uint32_t count)> onWrite;
  // Runs after each open (counted from 1), whatever it returned.
  std::function<void(int openNumber)> onOpen;
  int deadAfterWrites = -1;  // -1: never

  int Open(const std::string& name) override {
    const int err = inner_.Open(name);
    if (onOpen) onOpen(++opens_);
    return err;
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  int Purge(unsigned flags) override { return inner_.Purge(flags); }
  int ReadRate(int32_t& baud) override { return inner_.ReadRate(baud); }
  int Configure(int32_t baud) override { return inner_.Configure(baud); }
  int RaiseDtr() override { return inner_.RaiseDtr(); }
  int SetBreak() override { return inner_.SetBreak(); }
  int ClearBreak() override { return inner_.ClearBreak(); }
  int SetTimeouts(const SerialTimeouts& timeouts) override;
  int Read(uint8_t* dst, uint32_t max, uint32_t& got) override;
  void SetStopCheck(std::function<bool()> stopRequested) override;
  int Write(const uint8_t* src, uint32_t count, uint32_t& written) override;
  int Drain() override { return inner_.Drain(); }
  AdapterIdentity Identify() override { return inner_.Identify(); }

 private:
  SerialLine& inner_;
  Clock& clock_;
  SerialTimeouts timeouts_;
  std::function<bool()> stopRequested_;
  int writes_ = 0;
  int opens_ = 0;
};

}  // namespace offaccel
