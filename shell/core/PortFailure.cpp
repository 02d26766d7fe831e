#include "shell/core/PortFailure.h"

#include <cerrno>

#include "platform/ErrorText.h"
#include "sim/NamedScenarios.h"

namespace offaccel {

namespace {

constexpr std::string_view kSimScenarios =
    "The simulated ports are SIM, SIM:strict, SIM:noecu, SIM:noadapter, SIM:pending, "
    "SIM:negative and SIM:iso9141.";

#ifdef _WIN32
constexpr int kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
constexpr int kAccessDenied = 5;  // ERROR_ACCESS_DENIED: Windows opens a port for one program only

std::string_view Hint(std::string_view portName, int osError) {
  if (osError == kFileNotFound || osError == kPathNotFound) {
    if (IsSimulatedPort(portName)) return kSimScenarios;
    return "There is no such port. Is the adapter plugged in? The Device Manager lists its COM "
           "port under \"Ports (COM & LPT)\".";
  }
  if (osError == kAccessDenied) return "Another program holds the port: close it and try again.";
  return {};
}
#else
std::string_view Hint(std::string_view portName, int osError) {
  switch (osError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      if (IsSimulatedPort(portName)) return kSimScenarios;
      return "There is no such port. Is the adapter plugged in? USB adapters appear as ttyUSB0 "
             "or ttyACM0 (ls /dev/ttyUSB* /dev/ttyACM*).";
    case EACCES:
    case EPERM:
      return "Serial ports belong to the group \"dialout\": add the user to it (sudo usermod -aG "
             "dialout $USER), then log out and in again.";
    case EBUSY:
      return "Another program holds the port: close it and try again.";
    case ENOTTY:
      return "This device is no serial port: name the port the K-Line adapter is on.";
    default:
      return {};
  }
}
#endif

}  // namespace

std::string PortFailureMessage(std::string_view portName, int osError) {
  std::string message =
      "offaccel: port " + std::string(portName) + ": " + SystemErrorText(osError) + "\n";
  const std::string_view hint = Hint(portName, osError);
  if (!hint.empty()) message += "offaccel: " + std::string(hint) + "\n";
  return message;
}

}  // namespace offaccel
