#pragma once
#include <termios.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "platform/SerialLine.h"
#include "platform/posix/FtdiLatencyTimer.h"
#include "platform/posix/SysfsAdapterIdentity.h"

namespace offaccel {

// A real serial port with a K-Line adapter: /dev/<name> or an absolute path.
// The descriptor is non-blocking; reads and writes wait with poll on
// monotonic deadlines so that the five time-outs keep their classic meaning.
// An adapter that is pulled out fails the call (EIO) instead of hanging, and
// a stop request ends a read as every line's does (SetStopCheck).
// The adapter is known by the device the open descriptor is (its numbers in
// the kernel's device tree under `sysRoot`), never by the name again; an FTDI
// latency timer there is at 1 ms while the port is open and set back at close.
class PosixSerialLine : public SerialLine {
 public:
  explicit PosixSerialLine(std::filesystem::path sysRoot = kSysRoot)
      : sysRoot_(std::move(sysRoot)) {}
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
  std::string OpenFailureFacts(const std::string& portName, int error) override;
  void SetStopCheck(std::function<bool()> stopRequested) override;

 private:
  std::filesystem::path sysRoot_;
  int fd_ = -1;
  SerialTimeouts timeouts_;
  std::function<bool()> stopRequested_;
  // The terminal settings the port had before it was opened; put back at
  // close, so that a terminal used as the port is not left raw.
  termios saved_{};
  bool haveSaved_ = false;
  // What the port changed in the driver for a quick answer, undone at close.
  bool lowLatencyRequested_ = false;
  FtdiLatencyTimer latencyTimer_;
};

}  // namespace offaccel
