#pragma once
// What a guest's serial driver did to its chip, read from qemu's trace log
// ("-trace ... -msg timestamp=on -D file": one "pid@seconds.micros:event
// arguments" line per event, stamped by the host's real-time clock). qemu
// passes neither a break nor a rate to the character device, so these lines
// are the far side's only view of the line levels and the rate.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace offaccel::drivers {

using HostTime = std::chrono::nanoseconds;  // since the epoch, CLOCK_REALTIME

// One change the driver made, as the chip would put it on the line.
struct LineChange {
  enum Kind { BreakOn, BreakOff, Rate, PurgeReceive, PurgeTransmit } kind;
  HostTime at;
  int32_t baud = 0;  // Rate only
};

// The emulated chip whose events a follower reads.
enum class TracedChip { Ftdi, Uart };

// Turns trace lines of one chip into line changes. It keeps the chip's
// register state (a 16550's line control and divisor latch), so it sees each
// change once.
class QemuTraceReader {
 public:
  explicit QemuTraceReader(TracedChip chip) : chip_(chip) {}
  // The change a complete trace line says, if any.
  std::optional<LineChange> Parse(std::string_view line);

 private:
  std::optional<LineChange> FtdiControl(HostTime at, unsigned request, unsigned value);
  std::optional<LineChange> UartWrite(HostTime at, unsigned address, unsigned value);

  TracedChip chip_;
  bool breakOn_ = false;
  unsigned lineControl_ = 0x03;
  int32_t baud_ = 0;
};

// The host's real-time clock, as the trace stamps it.
HostTime HostNow();

}  // namespace offaccel::drivers
