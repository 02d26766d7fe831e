#pragma once
#include <string>

#include "platform/SerialLine.h"

namespace offaccel {

// A port that is never opened: every call fails with one error code. It
// stands for a port name the module refuses before asking the system (one
// that would have to be cut and so could name another device).
class RefusedSerialLine : public SerialLine {
 public:
  explicit RefusedSerialLine(int error) : error_(error) {}

  int Open(const std::string&) override { return error_; }
  void Close() override {}
  bool IsOpen() const override { return false; }
  int Purge(unsigned) override { return error_; }
  int ReadRate(int32_t&) override { return error_; }
  int Configure(int32_t) override { return error_; }
  int RaiseDtr() override { return error_; }
  int SetBreak() override { return error_; }
  int ClearBreak() override { return error_; }
  int SetTimeouts(const SerialTimeouts&) override { return error_; }
  int Read(uint8_t*, uint32_t, uint32_t& got) override {
    got = 0;
    return error_;
  }
  int Write(const uint8_t*, uint32_t, uint32_t& written) override {
    written = 0;
    return error_;
  }
  int Drain() override { return error_; }
  AdapterIdentity Identify() override { return {}; }
  void SetStopCheck(std::function<bool()>) override {}

 private:
  int error_;
};

}  // namespace offaccel
