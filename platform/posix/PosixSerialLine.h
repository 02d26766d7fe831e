#pragma once
#include <termios.h>

#include <functional>
#include <string>

#include "platform/SerialLine.h"

namespace offaccel {

// A real serial port with a K-Line adapter: /dev/<name> or an absolute path.
// The descriptor is non-blocking; reads and writes wait with poll on
// monotonic deadlines so that the five time-outs keep their classic meaning.
// An adapter that is pulled out fails the call (EIO) instead of hanging, and
// a stop request ends a read as every line's does (SetStopCheck).
class PosixSerialLine : public SerialLine {
 public:
  ~PosixSerialLine() override;
  int Open(const std::string& portName) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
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
  AdapterIdentity Identify() override;
  void SetStopCheck(std::function<bool()> stopRequested) override;

 private:
  int fd_ = -1;
  std::string path_;  // the device opened
  SerialTimeouts timeouts_;
  std::function<bool()> stopRequested_;
  // The terminal settings the port had before it was opened; put back at
  // close, so that a terminal used as the port is not left raw.
  termios saved_{};
  bool haveSaved_ = false;
};

}  // namespace offaccel
