#pragma once
#include <optional>
#include <string>

#include "platform/AdapterIdentity.h"

namespace offaccel {

// The identity of the COM port `portName` ("COM3") from the system's device
// records (the "Ports" class): hardware id, friendly name, maker, driver
// service and the FTDI driver's LatencyTimer parameter. A port the records do
// not list (wine's COM ports) is "unknown".
AdapterIdentity SetupApiAdapterIdentity(const std::string& portName);

// Fills what a hardware id, a service name and a latency value say into
// `identity`; kept apart from the device lookup so it can be tested alone.
void DescribeComDevice(AdapterIdentity& identity, const std::string& hardwareId,
                       const std::string& service, std::optional<int> latencyTimerMs);

}  // namespace offaccel
