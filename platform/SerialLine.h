#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/AdapterIdentity.h"

namespace offaccel {

// The five read and write time-outs of a port, in milliseconds, with their
// classic meaning: a read of n bytes returns at n bytes, or when no further
// byte follows within ReadIntervalTimeout after a byte, or at the latest after
// ReadTotalTimeoutMultiplier * n + ReadTotalTimeoutConstant. A read that ends
// by time-out succeeds with the bytes received so far, possibly none. A zero
// interval or zero total means "not used".
struct SerialTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;

  friend bool operator==(const SerialTimeouts&, const SerialTimeouts&) = default;
};

// How often every line's waiting read asks whether it should stop.
inline constexpr std::chrono::milliseconds kStopCheckPeriod{50};
// How soon a read in progress returns once a stop has been requested: the
// next check comes within one period, the return follows it.
inline constexpr std::chrono::milliseconds kStopResponseTime{100};

// What a purge does; combine with |.
enum PurgeFlags : unsigned {
  purgeTxAbort = 0x1,  // abort a pending write
  purgeRxAbort = 0x2,  // abort a pending read
  purgeTxClear = 0x4,  // drop bytes not yet sent
  purgeRxClear = 0x8,  // drop bytes received and not yet read
};

// One serial port with a K-Line adapter on it. Every operation returns 0 on
// success or the operating system's error code (errno) of the failure.
// The object can be opened and closed again for each attempt.
class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Opens the named port exclusively; the name is as the host gave it.
  virtual int Open(const std::string& portName) = 0;
  // Closes the port when it is open; otherwise does nothing.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  virtual int Purge(unsigned flags) = 0;
  // Reads the line rate the driver reports, in bit/s.
  virtual int ReadRate(int32_t& baud) = 0;
  // Raw 8 data bits, no parity, one stop bit, no flow control, at `baud`.
  virtual int Configure(int32_t baud) = 0;
  // Raises DTR; a port without modem lines counts as success.
  virtual int RaiseDtr() = 0;
  // Break holds the K-Line low; clearing it releases the line to idle (high).
  virtual int SetBreak() = 0;
  virtual int ClearBreak() = 0;
  virtual int SetTimeouts(const SerialTimeouts& timeouts) = 0;
  // Reads up to `max` bytes under the time-outs in force; `got` is set on
  // success and on time-out.
  virtual int Read(uint8_t* dst, uint32_t max, uint32_t& got) = 0;
  // Writes `count` bytes within the write time-out; `written` is set.
  virtual int Write(const uint8_t* src, uint32_t count, uint32_t& written) = 0;
  // Returns once the driver holds the bytes written for sent. Drivers mean
  // different things by that: ch341 and the Windows drivers return before
  // the bytes are on the line, ftdi_sio asks the chip only every ten bit
  // times, a pseudo-terminal returns at once. Nothing that times the line
  // may rely on it; the clock does that.
  virtual int Drain() = 0;
  // What the system knows of the open port's device; never fails.
  virtual AdapterIdentity Identify() = 0;
  // After an Open that failed with `error`: what the system tells beyond
  // the error (who holds the port, what took it away), one escaped, bounded
  // line; empty where there is nothing to add.
  virtual std::string OpenFailureFacts(const std::string& /*portName*/, int /*error*/) {
    return {};
  }
  // After this call a Read in progress returns within kStopResponseTime once
  // stopRequested() returns true: successfully, with the bytes received so
  // far, as at a time-out. An empty function means no check. The function is
  // called on the thread that reads.
  virtual void SetStopCheck(std::function<bool()> stopRequested) = 0;
};

}  // namespace offaccel
