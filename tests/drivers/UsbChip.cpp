/*
 * Answers USB control requests as a ch341-type or cp210x-type serial chip would. Control sorts by
 * request type: standard requests are served from built descriptors, vendor requests go to the
 * handler for the chip's family, and the rest end in Unknown, which logs and stalls. Settings the
 * driver writes are kept so that later reads return them. Both vendor handlers share the current
 * break state and rate, and append a break or rate change to the caller's list only when a request
 * alters that state.
 */
#include "UsbChip.h"

#include <cstdio>

namespace offaccel::drivers {

namespace {

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kGetDescriptor = 0x06;

// ch341's vendor requests and registers.
constexpr uint8_t kCh341ReadVersion = 0x5F;
constexpr uint8_t kCh341SerialInit = 0xA1;
constexpr uint8_t kCh341WriteRegister = 0x9A;
constexpr uint8_t kCh341ReadRegister = 0x95;
constexpr uint8_t kCh341ModemControl = 0xA4;
constexpr uint8_t kCh341BreakRegister = 0x05;
// Inverted sense: the bit is set while the line is normal and cleared to send a break.
constexpr uint8_t kCh341NotBreakBit = 0x01;
constexpr uint8_t kCh341Prescaler = 0x12;
constexpr uint8_t kCh341ChipVersion = 0x31;

// cp210x's vendor requests (to the interface).
constexpr uint8_t kCpEnable = 0x00;
constexpr uint8_t kCpSetLineControl = 0x03;
constexpr uint8_t kCpGetLineControl = 0x04;
constexpr uint8_t kCpSetBreak = 0x05;
constexpr uint8_t kCpSetModemLines = 0x07;
constexpr uint8_t kCpGetModemStatus = 0x08;
constexpr uint8_t kCpGetChars = 0x0E;
constexpr uint8_t kCpGetCommStatus = 0x10;
constexpr uint8_t kCpPurge = 0x12;
constexpr uint8_t kCpSetFlow = 0x13;
constexpr uint8_t kCpGetFlow = 0x14;
constexpr uint8_t kCpEmbedEvents = 0x15;
constexpr uint8_t kCpSetChars = 0x19;
constexpr uint8_t kCpGetBaudRate = 0x1D;
constexpr uint8_t kCpSetBaudRate = 0x1E;
constexpr uint8_t kCpVendorSpecific = 0xFF;
constexpr uint16_t kCpGetPartNumber = 0x370B;
constexpr uint8_t kCpPartCp2102 = 0x02;

// The first byte is the length of the whole descriptor and each character becomes two bytes, low
// byte first. "0001" gives 10 bytes starting 0x0A, 0x03. The text must be plain ASCII of at most
// 126 characters, as the length has to fit in one byte.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// Pads with zeros to at least the given number of digits, so Hex(0x5, 4) gives "0005". The buffer
// holds 15 digits.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The rate a ch341 divisor register pair makes: 48 MHz through the
// prescaler (bits 0-1, factor bit 2) and 256 less the divisor byte.
int32_t Ch341Rate(uint8_t prescaler, uint8_t divisor) {
  const int ps = prescaler & 0x03;
  const int fact = (prescaler >> 2) & 0x01;
  // Prescaler 0x82 and divisor 0xB8: ps is 2 and fact 0, so the clock is divided by 1 << 6 = 64;
  // 256 - 184 = 72, and 48,000,000 / (64 * 72) gives 10416 after truncation, close to a wanted
  // 10400.
  const int clockDivisor = 1 << (12 - 3 * ps - fact);
  const int div = 0x100 - divisor;
  return div == 0 ? 0 : static_cast<int32_t>(48'000'000LL / (clockDivisor * div));
}

}  // namespace

// An unknown name returns false and leaves kind as it was.
bool ParseUsbChipKind(const std::string& name, UsbChipKind& kind) {
  static const std::map<std::string, UsbChipKind> kKinds = {
      {"ch340", UsbChipKind::Ch340},
      {"ch340-nobreak", UsbChipKind::Ch340NoBreakRegister},
      {"cp2102", UsbChipKind::Cp2102}};
  const auto found = kKinds.find(name);
  if (found == kKinds.end()) return false;
  kind = found->second;
  return true;
}

UsbChip::UsbChip(UsbChipKind kind, std::function<void(const std::string&)> log)
    : kind_(kind), log_(std::move(log)) {
  // Agrees with breakOn_ starting false. A register never set reads as 0, and 0 here would tell
  // the driver that a break is on.
  ch341Registers_[kCh341BreakRegister] = kCh341NotBreakBit;
  ch341Registers_[0x18] = 0xC3;
}

// UsbRedirDevice also tells the two families apart by this number; both ch340 kinds share one id.
uint16_t UsbChip::VendorId() const {
  return kind_ == UsbChipKind::Cp2102 ? 0x10C4 : 0x1A86;
}
uint16_t UsbChip::ProductId() const {
  return kind_ == UsbChipKind::Cp2102 ? 0xEA60 : 0x7523;
}
uint16_t UsbChip::DeviceVersion() const {
  return kind_ == UsbChipKind::Cp2102 ? 0x0100 : 0x0264;
}

// Takes the wValue of a get-descriptor request: type in the high byte, index in the low one. An
// empty result means that the chip has no such descriptor, and Standard turns it into a stall.
std::vector<uint8_t> UsbChip::Descriptor(uint16_t value) const {
  const uint8_t type = value >> 8;
  const uint8_t index = value & 0xFF;
  const bool cp = kind_ == UsbChipKind::Cp2102;
  const uint8_t packet = static_cast<uint8_t>(MaxPacket());
  if (type == 1) {
    // The three string indexes near the end must match the strings served below; 0 means that
    // there is no such string, as for the ch340's maker and serial number.
    return {18,
            1,
            0x10,
            0x01,
            static_cast<uint8_t>(cp ? 0x00 : 0xFF),
            0,
            0,
            static_cast<uint8_t>(cp ? 64 : 8),
            static_cast<uint8_t>(VendorId() & 0xFF),
            static_cast<uint8_t>(VendorId() >> 8),
            static_cast<uint8_t>(ProductId() & 0xFF),
            static_cast<uint8_t>(ProductId() >> 8),
            static_cast<uint8_t>(DeviceVersion() & 0xFF),
            static_cast<uint8_t>(DeviceVersion() >> 8),
            static_cast<uint8_t>(cp ? 1 : 0),
            2,
            static_cast<uint8_t>(cp ? 3 : 0),
            1};
  }
  if (type == 2) {
    // One vendor interface: bulk in and out, and (ch341) an interrupt
    // endpoint for the modem status.
    const uint8_t endpoints = cp ? 2 : 3;
    // The total covers the configuration, the interface and 7 bytes per endpoint: 32 for the
    // cp2102, 39 for the ch340. It must equal the number of bytes built below, since the host uses
    // it to ask for the whole set.
    const uint8_t total = static_cast<uint8_t>(9 + 9 + 7 * endpoints);
    std::vector<uint8_t> bytes = {9, 2, total, 0, 1,         1,    0, 0x80, 50,
                                  9, 4, 0,     0, endpoints, 0xFF, 0, 0,    0};
    const std::vector<uint8_t> bulk = {7, 5, kBulkIn,  2, packet, 0, 0,
                                       7, 5, kBulkOut, 2, packet, 0, 0};
    bytes.insert(bytes.end(), bulk.begin(), bulk.end());
    if (!cp) bytes.insert(bytes.end(), {7, 5, kInterruptIn, 3, 8, 0, 1});
    return bytes;
  }
  if (type == 3) {
    // Index 0 is not text but the list of languages, here only 0x0409, US English.
    if (index == 0) return {4, 3, 0x09, 0x04};
    if (index == 1 && cp) return StringDescriptor("Silicon Labs");
    if (index == 2)
      return StringDescriptor(cp ? "CP2102 USB to UART Bridge Controller" : "USB Serial");
    if (index == 3 && cp) return StringDescriptor("0001");
  }
  return {};
}

ControlAnswer UsbChip::Control(const ControlRequest& request, HostTime at,
                               std::vector<LineChange>& changes) {
  // Only the type bits count here; direction and recipient are ignored. A class request (0x20)
  // falls through to the stall.
  switch (request.requestType & kTypeMask) {
    case kTypeStandard:
      return Standard(request);
    case kTypeVendor:
      return kind_ == UsbChipKind::Cp2102 ? Cp210x(request, at, changes)
                                          : Ch341(request, at, changes);
    default:
      return Unknown(request);
  }
}

ControlAnswer UsbChip::Standard(const ControlRequest& request) {
  if (request.request == kGetDescriptor) {
    std::vector<uint8_t> bytes = Descriptor(request.value);
    if (bytes.empty()) return Unknown(request);
    // A host commonly asks for the first 9 bytes of a configuration, reads the total from them and
    // asks again, so a short request has to get a cut answer and not a stall.
    if (bytes.size() > request.length) bytes.resize(request.length);
    return {false, bytes};
  }
  if (request.request == kGetStatus) return {false, {0, 0}};
  if (request.request == kClearFeature) return {};
  return Unknown(request);
}

ControlAnswer UsbChip::Ch341(const ControlRequest& request, HostTime at,
                             std::vector<LineChange>& changes) {
  // One request addresses two registers: the low byte of the value names the first, the high byte
  // the second. The index carries their new contents in the same order.
  const uint8_t first = request.value & 0xFF;
  const uint8_t second = request.value >> 8;
  switch (request.request) {
    case kCh341ReadVersion:
      return {false, {kCh341ChipVersion, 0x00}};
    case kCh341SerialInit:
    case kCh341ModemControl:
      return {};
    case kCh341ReadRegister:
      // A chip without a break register stalls the read of it: the driver
      // then fakes the break with a NUL at its lowest rate.
      if (kind_ == UsbChipKind::Ch340NoBreakRegister &&
          (first == kCh341BreakRegister || second == kCh341BreakRegister)) {
        log_("stall: read of the break register 0x" + Hex(request.value, 4));
        return {true, {}};
      }
      return {false, {ch341Registers_[first], ch341Registers_[second]}};
    case kCh341WriteRegister:
      ch341Registers_[first] = request.index & 0xFF;
      ch341Registers_[second] = request.index >> 8;
      // A rate write has value 0x1312, prescaler register low and divisor register high. Index
      // 0xB882 then means prescaler 0x82 and divisor 0xB8. The change is recorded in baud_ within
      // the same statement, so a repeat of the write adds nothing.
      if (first == kCh341Prescaler) {
        const int32_t rate = Ch341Rate(request.index & 0xFF, request.index >> 8);
        if (rate != baud_) changes.push_back({LineChange::Rate, at, baud_ = rate});
      }
      // On the kind without a break register the write is stored and acknowledged but does not
      // touch the line.
      if (first == kCh341BreakRegister && kind_ == UsbChipKind::Ch340) {
        const bool on = (request.index & kCh341NotBreakBit) == 0;
        if (on != breakOn_) {
          breakOn_ = on;
          changes.push_back({on ? LineChange::BreakOn : LineChange::BreakOff, at});
        }
      }
      return {};
    default:
      return Unknown(request);
  }
}

ControlAnswer UsbChip::Cp210x(const ControlRequest& request, HostTime at,
                              std::vector<LineChange>& changes) {
  // Reads back what a set request stored under the getter's number. A setting never written comes
  // out as zeros, and resizing the copy fixes the answer's size without altering what is stored.
  const auto stored = [this](uint8_t getter, size_t size) {
    std::vector<uint8_t> bytes = cp210xSettings_[getter];
    bytes.resize(size, 0);
    return ControlAnswer{false, bytes};
  };
  switch (request.request) {
    case kCpEnable:
    case kCpSetModemLines:
    case kCpEmbedEvents:
    case kCpSetChars:
      return {};
    case kCpSetLineControl:
      // Kept low byte first, as the driver reads it back: value 0x0800 is stored as 0x00, 0x08.
      cp210xSettings_[kCpGetLineControl] = {static_cast<uint8_t>(request.value & 0xFF),
                                            static_cast<uint8_t>(request.value >> 8)};
      return {};
    case kCpGetLineControl:
      return stored(kCpGetLineControl, 2);
    case kCpSetFlow:
      cp210xSettings_[kCpGetFlow] = request.data;
      return {};
    case kCpGetFlow:
      return stored(kCpGetFlow, 16);
    case kCpGetChars:
      return stored(kCpGetChars, 6);
    case kCpGetModemStatus:
      return {false, {0x30}};  // CTS and DSR up
    case kCpGetCommStatus:
      // Nothing waits in the chip's queues: the far side takes every byte as
      // it arrives.
      return {false, std::vector<uint8_t>(19, 0)};
    case kCpPurge:
      changes.push_back({LineChange::PurgeReceive, at});
      return {};
    case kCpSetBreak: {
      const bool on = request.value != 0;
      // Any nonzero value means on. Setting a break that is already on is acknowledged without a
      // second change, so the edges in the list always alternate.
      if (on != breakOn_) {
        breakOn_ = on;
        changes.push_back({on ? LineChange::BreakOn : LineChange::BreakOff, at});
      }
      return {};
    }
    case kCpSetBaudRate:
      // The rate comes as plain baud in four bytes, low byte first: A0 28 00 00 is 0x28A0, or
      // 10400. Data of another size is acknowledged but changes neither the stored setting nor the
      // rate.
      if (request.data.size() == 4) {
        cp210xSettings_[kCpGetBaudRate] = request.data;
        const int32_t rate =
            request.data[0] | request.data[1] << 8 | request.data[2] << 16 | request.data[3] << 24;
        if (rate != baud_) changes.push_back({LineChange::Rate, at, baud_ = rate});
      }
      return {};
    case kCpGetBaudRate:
      return stored(kCpGetBaudRate, 4);
    case kCpVendorSpecific:
      if (request.value == kCpGetPartNumber) return {false, {kCpPartCp2102}};
      return Unknown(request);
    default:
      return Unknown(request);
  }
}

// Every refused request ends here except the break register read, which logs its own line. The log
// holds all the setup fields needed to add the request to a handler.
ControlAnswer UsbChip::Unknown(const ControlRequest& request) {
  log_("stall: unknown request type " + Hex(request.requestType, 2) + " request " +
       Hex(request.request, 2) + " value " + Hex(request.value, 4) + " index " +
       Hex(request.index, 4) + " length " + std::to_string(request.length));
  return {true, {}};
}

}  // namespace offaccel::drivers
