#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/SerialLine.h"
#include "support/LineCall.h"

namespace offaccel {

// Wraps a line and makes it fail on purpose:
// - FailCall: the k-th call (1-based, counted per kind) of one kind returns
//   `err` without reaching the wrapped line (a failed Read or Write moves no
//   byte);
// - HangUpAfterBytes: once `bytes` bytes have been read in total, the
//   adapter is gone as if pulled out: the read that reaches the count
//   delivers the bytes up to it and fails with EIO, every later call on the
//   line fails with EIO, and the port no longer opens (ENOENT).
// Calls are counted whether they fail or not; Close is always passed on.
class FaultInjectingLine : public SerialLine {
 public:
  explicit FaultInjectingLine(SerialLine& inner) : inner_(inner) {}

  void FailCall(LineCall kind, int callNumber, int err) { failures_[{kind, callNumber}] = err; }
  void HangUpAfterBytes(uint32_t bytes) { hangUpAfter_ = bytes; }

  bool HungUp() const { return hungUp_; }
  int Count(LineCall kind) const { return counts_[static_cast<int>(kind)]; }
  uint32_t BytesRead() const { return bytesRead_; }

  int Open(const std::string& portName) override;
  void Close() override;
  bool IsOpen() const override { return inner_.IsOpen(); }
  int Purge(unsigned flags) override;
  int ReadRate(int32_t& baud) override;
  int Configure(int32_t baud) override;
  int RaiseDtr() override;
  int SetBreak() override;
  int ClearBreak() override;
  int SetTimeouts(const SerialTimeouts& timeouts) override;
  int Read(uint8_t* dst, uint32_t max, uint32_t& got) override;
  int Write(const uint8_t* src, uint32_t count, uint32_t& written) override;
  int Drain() override;
  AdapterIdentity Identify() override { return inner_.Identify(); }
  void SetStopCheck(std::function<bool()> stopRequested) override {
    inner_.SetStopCheck(std::move(stopRequested));
  }

 private:
  // Counts the call; returns the error it must fail with, or 0 to pass it on.
  int Injected(LineCall kind);

  SerialLine& inner_;
  std::map<std::pair<LineCall, int>, int> failures_;
  int counts_[kLineCallKinds] = {};
  std::optional<uint32_t> hangUpAfter_;
  uint32_t bytesRead_ = 0;
  bool hungUp_ = false;
};

}  // namespace offaccel
