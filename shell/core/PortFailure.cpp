#include "shell/core/PortFailure.h"

#include <cerrno>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/PortOpenFacts.h"
#include "sim/NamedScenarios.h"

namespace offaccel {

namespace {

// For a simulated port that does not open: the names the simulator knows.
std::string SimulatedPortsHint() {
  const std::vector<std::string> ports = SimulatedPortNames();
  std::string hint = "The simulated ports are ";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // The last name is joined with "and", the earlier ones with commas: three ports A, B and C
    // read "A, B and C", and a single port stands alone.
    if (i > 0) hint += i + 1 == ports.size() ? " and " : ", ";
    hint += ports[i];
  }
  return hint + ".";
}

constexpr const char* kNameTooLongHint =
    "A port name is at most 255 characters; a longer one is not cut, as it could name another "
    "device.";

constexpr const char* kPulledOutHint =
    "The port stopped working during the run: was the adapter pulled out? Plug it in and start "
    "again.";

constexpr const char* kBusyHint = "Another program holds the port: close it and try again.";

#ifdef _WIN32
constexpr int kFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;   // ERROR_PATH_NOT_FOUND
constexpr int kAccessDenied = 5;   // ERROR_ACCESS_DENIED: Windows opens a port for one program only
constexpr int kBadCommand = 22;    // ERROR_BAD_COMMAND
constexpr int kGenFailure = 31;    // ERROR_GEN_FAILURE
constexpr int kNameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
constexpr int kDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED

// What USB serial drivers answer on an open port once their device is gone.
bool DeviceGoneError(int osError) {
  return osError == kAccessDenied || osError == kBadCommand || osError == kGenFailure ||
         osError == kDeviceNotConnected;
}

PortFailureKind KindOfError(int osError) {
  if (osError == kFileNotFound || osError == kPathNotFound) return PortFailureKind::NoSuchPort;
  if (osError == kAccessDenied) return PortFailureKind::Busy;
  return PortFailureKind::Other;
}

constexpr const char* kNoSuchPortHint =
    "There is no such port. Is the adapter plugged in? The Device Manager lists its COM port "
    "under \"Ports (COM & LPT)\".";

// What only some errors of the Other kind can add.
std::string OtherHint(int osError) {
  if (osError == kNameTooLong) return kNameTooLongHint;
  return {};
}
#else
// What USB serial drivers answer on an open port once their device is gone.
bool DeviceGoneError(int osError) {
  return osError == EIO || osError == ENXIO || osError == ENODEV;
}

PortFailureKind KindOfError(int osError) {
  switch (osError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return PortFailureKind::NoSuchPort;
    case EACCES:
    case EPERM:
      return PortFailureKind::NoPermission;
    case EBUSY:
      return PortFailureKind::Busy;
    default:
      return PortFailureKind::Other;
  }
}

constexpr const char* kNoSuchPortHint =
    "There is no such port. Is the adapter plugged in? USB adapters appear as ttyUSB0 or "
    "ttyACM0 (ls /dev/ttyUSB* /dev/ttyACM*).";

// What only some errors of the Other kind can add.
std::string OtherHint(int osError) {
  if (osError == ENOTTY)
    return "This device is no serial port: name the port the K-Line adapter is on.";
  if (osError == ENAMETOOLONG) return kNameTooLongHint;
  return {};
}
#endif

std::string Hint(std::string_view portName, int osError, PortCall call) {
  switch (PortFailureKindOf(osError, call)) {
    case PortFailureKind::DeviceGone:
      return kPulledOutHint;
    case PortFailureKind::NoSuchPort:
      if (IsSimulatedPort(portName)) return SimulatedPortsHint();
      return kNoSuchPortHint;
    case PortFailureKind::NoPermission:
      return "Serial ports belong to the group \"dialout\": add the user to it (sudo usermod -aG "
             "dialout $USER), then log out and in again.";
    case PortFailureKind::Busy:
      return kBusyHint;
    case PortFailureKind::Other:
      break;
  }
  return OtherHint(osError);
}

}  // namespace

PortCall FailedCall(int osError, int openError) {
  return openError == osError ? PortCall::Open : PortCall::InUse;
}

PortFailureKind PortFailureKindOf(int osError, PortCall call) {
  if (call == PortCall::InUse && DeviceGoneError(osError)) return PortFailureKind::DeviceGone;
  return KindOfError(osError);
}

std::string PortFailureMessage(std::string_view portName, int osError, PortCall call) {
  std::string message =
      "offaccel: port " + std::string(portName) + ": " + SystemErrorText(osError) + "\n";
  std::string hint = Hint(portName, osError, call);
  // Who holds the port, or what took it away, where the system tells: part
  // of the hint, so that the check shows it as automation mode does.
  if (call == PortCall::Open && !IsSimulatedPort(portName)) {
    const std::string facts = PortOpenFacts(std::string(portName), osError);
    if (!facts.empty()) hint += (hint.empty() ? "" : " ") + facts;
  }
  if (!hint.empty()) message += "offaccel: " + hint + "\n";
  return message;
}

}  // namespace offaccel
