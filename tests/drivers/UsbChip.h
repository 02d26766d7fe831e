#pragma once
// USB serial chips that qemu does not emulate, as their Linux drivers see
// them: the descriptors and the answers to the vendor requests that ch341
// and cp210x send (probe, rate, line control, break, modem lines, status
// polls). What a request does to the line (a break set or cleared, a new
// rate) comes out as a line change stamped when the request arrived. A
// request the chip does not know is logged and stalled, never acknowledged,
// so that a kernel that asks something new shows up.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QemuTrace.h"

namespace offaccel::drivers {

enum class UsbChipKind { Ch340, Ch340NoBreakRegister, Cp2102 };
bool ParseUsbChipKind(const std::string& name, UsbChipKind& kind);

struct ControlRequest {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
  std::vector<uint8_t> data;  // host to device
};

struct ControlAnswer {
  bool stall = false;
  std::vector<uint8_t> data;  // device to host
};

class UsbChip {
 public:
  explicit UsbChip(UsbChipKind kind, std::function<void(const std::string&)> log);

  uint16_t VendorId() const;
  uint16_t ProductId() const;
  uint16_t DeviceVersion() const;
  static constexpr uint8_t kBulkIn = 0x82;
  static constexpr uint8_t kBulkOut = 0x02;
  static constexpr uint8_t kInterruptIn = 0x81;
  uint16_t MaxPacket() const { return kind_ == UsbChipKind::Cp2102 ? 64 : 32; }

  ControlAnswer Control(const ControlRequest& request, HostTime at,
                        std::vector<LineChange>& changes);

 private:
  ControlAnswer Standard(const ControlRequest& request);
  ControlAnswer Ch341(const ControlRequest& request, HostTime at, std::vector<LineChange>& changes);
  ControlAnswer Cp210x(const ControlRequest& request, HostTime at,
                       std::vector<LineChange>& changes);
  ControlAnswer Unknown(const ControlRequest& request);
  std::vector<uint8_t> Descriptor(uint16_t value) const;

  UsbChipKind kind_;
  std::function<void(const std::string&)> log_;
  std::map<uint8_t, uint8_t> ch341Registers_;
  std::map<uint8_t, std::vector<uint8_t>> cp210xSettings_;  // by the request that reads it
  bool breakOn_ = false;
  int32_t baud_ = 0;
};

}  // namespace offaccel::drivers
