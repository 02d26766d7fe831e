/*
 * Finds a COM port among the present devices of the ports class and describes its adapter. The
 * walk compares each device's PortName registry value with the wanted name; the first match
 * supplies the latency timer from that same key and the remaining texts from device properties.
 * DescribeComDevice then derives kind, driver and advice from those plain values. Without a match
 * the identity keeps its defaults.
 */
#include "platform/win32/SetupApiAdapterIdentity.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include "platform/win32/WideText.h"

namespace offaccel {

namespace {

// The device setup class "Ports (COM & LPT)".
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::wstring RegistryText(HKEY key, const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD type = 0;
  // One wchar_t is held back because a registry string may be stored without its terminator; the
  // zeroed buffer then supplies it. That leaves 510 bytes, or 255 characters, and a longer value
  // reads as empty.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return buffer;
}

std::optional<int> RegistryNumber(HKEY key, const wchar_t* name) {
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// A device property as text; of a list (hardware ids) the first entry.
std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[512] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                         reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - 2 * sizeof(wchar_t), nullptr)) {
    return {};
  }
  // Hardware ids are separated by zeros, so stopping at the first zero yields the first entry.
  return WideToUtf8(buffer);
}

constexpr std::string_view kLatencySetting =
    "установите 1 в Диспетчере устройств: порт > Параметры порта > Дополнительно > Latency Timer";

}  // namespace

void DescribeComDevice(AdapterIdentity& identity, const std::string& hardwareId,
                       const std::string& service, std::optional<int> latencyTimerMs) {
  identity.usbId = UsbIdFromHardwareId(hardwareId);
  identity.driver = service;
  // The USB id is tested before the service name, so a device with one is Usb whatever its driver
  // is called. With neither, kind stays as the caller set it.
  if (!identity.usbId.empty()) {
    identity.kind = AdapterIdentity::Kind::Usb;
  } else if (_stricmp(service.c_str(), "Serial") == 0) {
    identity.kind = AdapterIdentity::Kind::BuiltInUart;
  } else if (!service.empty()) {
    identity.kind = AdapterIdentity::Kind::Usb;  // a converter whose id names no USB vendor
  }
  identity.latencyTimerMs = latencyTimerMs;
  if (latencyTimerMs && *latencyTimerMs > kHighLatencyTimerMs) {
    identity.latencyAdvice = LatencyAdvice(*latencyTimerMs, kLatencySetting);
  }
}

AdapterIdentity SetupApiAdapterIdentity(const std::string& portName) {
  AdapterIdentity identity;
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return identity;
  const std::wstring wanted = Utf8ToWide(portName);
  SP_DEVINFO_DATA device{};
  // SetupDiEnumDeviceInfo fails unless cbSize is set beforehand.
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    // Case is ignored, so com3 finds COM3. A device without a PortName value compares as an empty
    // name.
    const bool match = _wcsicmp(RegistryText(key, L"PortName").c_str(), wanted.c_str()) == 0;
    const std::optional<int> latency = match ? RegistryNumber(key, L"LatencyTimer") : std::nullopt;
    // Closed before the match is tested, so neither the continue nor the break leaks the key; the
    // latency has to be read above this.
    RegCloseKey(key);
    if (!match) continue;
    DescribeComDevice(identity, Property(set, device, SPDRP_HARDWAREID),
                      Property(set, device, SPDRP_SERVICE), latency);
    identity.manufacturer = Property(set, device, SPDRP_MFG);
    identity.product = Property(set, device, SPDRP_FRIENDLYNAME);
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return identity;
}

}  // namespace offaccel
