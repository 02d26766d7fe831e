#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "platform/SerialLine.h"

namespace offaccel {

// A COM port with a K-Line adapter, opened as "\\.\" + name so that COM10 and
// above open like COM1. The five time-outs are the port's own (SetCommTimeouts):
// the driver ends every read and write by them. The handle is opened for
// overlapped I/O only so that a read in progress can be given up when a stop
// is requested; every call still returns only when its I/O has finished.
// Error codes are GetLastError values. As on every platform, a port without
// modem lines (DTR answered with ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION)
// counts as raised.
class Win32SerialLine : public SerialLine {
 public:
  Win32SerialLine();
  ~Win32SerialLine() override;
  Win32SerialLine(const Win32SerialLine&) = delete;
  Win32SerialLine& operator=(const Win32SerialLine&) = delete;

  int Open(const std::string& portName) override;
  void Close() override;
  bool IsOpen() const override { return handle_ != nullptr; }
  int Purge(unsigned flags) override;
  int ReadRate(int32_t& baud) override;
  // SetCommMask(EV_RXCHAR), GetCommState, the 8N1 binary settings with every
  // flow control off (ApplyPortSettings: DTR kept on once raised),
  // SetCommState, then SetupComm(4096, 300), whose refusal is no failure.
  int Configure(int32_t baud) override;
  int RaiseDtr() override;
  int SetBreak() override;
  int ClearBreak() override;
  int SetTimeouts(const SerialTimeouts& timeouts) override;
  int Read(uint8_t* dst, uint32_t max, uint32_t& got) override;
  int Write(const uint8_t* src, uint32_t count, uint32_t& written) override;
  // FlushFileBuffers: returns once the driver has sent everything, or fails
  // with ERROR_TIMEOUT when it has not within DrainBound().
  int Drain() override;
  AdapterIdentity Identify() override;
  // A read in progress is given up (cancelled) on a stop request, keeping
  // the bytes received so far.
  void SetStopCheck(std::function<bool()> stopRequested) override;

 private:
  // One overlapped read (`read`) or write of `count` bytes, waited for to
  // its end and judged by RunOverlappedTransfer.
  int Transfer(bool read, void* buffer, uint32_t count, uint32_t& transferred);
  // The time the bytes written since the last drain need at the rate last
  // set, and a second more.
  std::chrono::milliseconds DrainBound() const;

  std::string portName_;    // as opened, for the device records
  void* handle_ = nullptr;  // nullptr when closed (never INVALID_HANDLE_VALUE)
  void* event_ = nullptr;   // manual-reset event of the overlapped I/O
  bool dtrRaised_ = false;  // DTR raised since the port was opened
  int32_t rate_ = 0;        // the rate last set
  uint64_t unsent_ = 0;     // bytes written since the last drain or purge
  std::function<bool()> stopRequested_;
};

}  // namespace offaccel
