#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace offaccel {

// What the system knows of the device behind a serial port: enough to tell
// a mechanic which chip his cable has and what that chip can do on a K-Line.
struct AdapterIdentity {
  enum class Kind {
    Unknown,         // the lookup found nothing: never a reason to fail a run
    Usb,             // a USB serial converter
    PseudoTerminal,  // a program on the other end, no wire
    BuiltInUart,     // a serial port on the board
    Simulated,       // the built-in simulated adapter and ECU
  };
  Kind kind = Kind::Unknown;
  std::string driver;        // Linux: the kernel driver; Windows: the driver service
  std::string usbId;         // "vvvv:pppp", lower-case hexadecimal
  std::string manufacturer;  // as the device names its maker
  std::string product;       // as the device names itself
  // The FTDI latency timer in ms: how long received bytes wait in the chip.
  std::optional<int> latencyTimerMs;
  // Where the latency timer delays answers: what it does and where to set it.
  std::string latencyAdvice;

  friend bool operator==(const AdapterIdentity&, const AdapterIdentity&) = default;
};

// The advice for a latency timer of `latencyTimerMs` that delays answers:
// what it does, then `howToLower` (the system's own way to set it to 1 ms).
std::string LatencyAdvice(int latencyTimerMs, std::string_view howToLower);

// One line of text for the trace and the user: "unknown", "pseudo-terminal",
// or the driver, the USB id, the names and the latency timer where known.
std::string AdapterIdentityText(const AdapterIdentity& identity);

// "vvvv:pppp" from a Windows hardware id such as "USB\VID_0403&PID_6001&REV_0600"
// (any letter case); empty when the text holds no USB vendor and product.
std::string UsbIdFromHardwareId(std::string_view hardwareId);

// The chip family a USB id belongs to ("FTDI", "CH340", "CP210x", "PL2303"),
// or empty text.
std::string_view ChipFamily(std::string_view usbId);

// Latency timers above this delay every answer noticeably on a K-Line.
inline constexpr int kHighLatencyTimerMs = 2;

}  // namespace offaccel
