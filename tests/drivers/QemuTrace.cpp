/*
 * Turns stamped qemu trace lines into break, rate and purge changes for one kind of chip. Parse
 * splits off the stamp, picks the numbers out of the event text and passes control requests or
 * register writes to that chip's decoder. The break state and the last rate persist from line to
 * line, so lines have to come in log order, and one that repeats the current state yields nothing.
 * HostNow reads the clock the stamps use, so times from both can be compared.
 */
#include "QemuTrace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace offaccel::drivers {

namespace {

// FTDI vendor requests (host to device, bmRequestType 0x40), as qemu's model
// reports them: request = bmRequestType << 8 | bRequest.
constexpr unsigned kFtdiReset = 0x4000;
constexpr unsigned kFtdiSetData = 0x4004;
// Tested against a request's value, while kFtdiReset, the same number, is tested against the
// request code.
constexpr unsigned kFtdiBreakBit = 0x4000;
constexpr unsigned kFtdiPurgeReceive = 1;
constexpr unsigned kFtdiPurgeTransmit = 2;

// The 16550's line-control register and its bits.
constexpr unsigned kUartLineControl = 3;
constexpr unsigned kUartBreakBit = 0x40;

// "1234@1702900000.123456:event args": the stamp and the rest after the colon.
bool SplitStamp(std::string_view line, HostTime& at, std::string_view& rest) {
  const size_t atSign = line.find('@');
  const size_t colon = line.find(':', atSign == std::string_view::npos ? 0 : atSign);
  if (atSign == std::string_view::npos || colon == std::string_view::npos) return false;
  long long seconds = 0;
  long long micros = 0;
  const std::string stamp(line.substr(atSign + 1, colon - atSign - 1));
  // The fraction is read as a whole count of microseconds, which holds only for six digits:
  // ".000050" gives 50 µs, but ".5" would give 5 µs.
  if (std::sscanf(stamp.c_str(), "%lld.%lld", &seconds, &micros) != 2) return false;
  at = std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
  rest = line.substr(colon + 1);
  return true;
}

// The number after `key` (hexadecimal with 0x, else decimal); -1 if absent.
long long NumberAfter(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return -1;
  // strtoll needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string tail(text.substr(at + key.size()));
  char* end = nullptr;
  const long long value = std::strtoll(tail.c_str(), &end, 0);
  return end == tail.c_str() ? -1 : value;
}

bool Starts(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// A steady clock would not do here, as its zero point differs from that of the trace stamps.
HostTime HostNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::optional<LineChange> QemuTraceReader::Parse(std::string_view line) {
  HostTime at{};
  std::string_view rest;
  if (!SplitStamp(line, at, rest)) return std::nullopt;
  if (chip_ == TracedChip::Ftdi && Starts(rest, "usb_serial_handle_control ")) {
    const long long request = NumberAfter(rest, "got control ");
    const long long value = NumberAfter(rest, "value ");
    if (request < 0 || value < 0) return std::nullopt;
    return FtdiControl(at, static_cast<unsigned>(request), static_cast<unsigned>(value));
  }
  if (chip_ == TracedChip::Ftdi && Starts(rest, "usb_serial_set_baud ")) {
    const long long baud = NumberAfter(rest, "baud rate ");
    // baud_ starts at 0, so the first positive rate is always reported; -1 from a missing number
    // is dropped here too.
    if (baud <= 0 || baud == baud_) return std::nullopt;
    baud_ = static_cast<int32_t>(baud);
    return LineChange{LineChange::Rate, at, baud_};
  }
  if (chip_ == TracedChip::Uart && Starts(rest, "serial_write ")) {
    const long long address = NumberAfter(rest, "addr ");
    const long long value = NumberAfter(rest, "val ");
    if (address < 0 || value < 0) return std::nullopt;
    return UartWrite(at, static_cast<unsigned>(address), static_cast<unsigned>(value));
  }
  if (chip_ == TracedChip::Uart && Starts(rest, "serial_update_parameters ")) {
    const long long baud = NumberAfter(rest, "baudrate=");
    if (baud <= 0 || baud == baud_) return std::nullopt;
    baud_ = static_cast<int32_t>(baud);
    return LineChange{LineChange::Rate, at, baud_};
  }
  return std::nullopt;
}

std::optional<LineChange> QemuTraceReader::FtdiControl(HostTime at, unsigned request,
                                                       unsigned value) {
  if (request == kFtdiReset && value == kFtdiPurgeReceive) {
    return LineChange{LineChange::PurgeReceive, at};
  }
  if (request == kFtdiReset && value == kFtdiPurgeTransmit) {
    return LineChange{LineChange::PurgeTransmit, at};
  }
  if (request != kFtdiSetData) return std::nullopt;
  const bool breakOn = (value & kFtdiBreakBit) != 0;
  // A set-data request also carries the data format, so many leave the break alone. With the break
  // off, value 0x4008 gives BreakOn, a second 0x4008 nothing, and 0x0008 BreakOff.
  if (breakOn == breakOn_) return std::nullopt;
  breakOn_ = breakOn;
  return LineChange{breakOn ? LineChange::BreakOn : LineChange::BreakOff, at};
}

std::optional<LineChange> QemuTraceReader::UartWrite(HostTime at, unsigned address,
                                                     unsigned value) {
  if (address != kUartLineControl) return std::nullopt;
  lineControl_ = value;
  // From the idle state, writing 0x43 gives BreakOn and then 0x03 gives BreakOff; 0x83 leaves bit
  // 0x40 clear and so counts as no break.
  const bool breakOn = (value & kUartBreakBit) != 0;
  if (breakOn == breakOn_) return std::nullopt;
  breakOn_ = breakOn;
  return LineChange{breakOn ? LineChange::BreakOn : LineChange::BreakOff, at};
}

}  // namespace offaccel::drivers
