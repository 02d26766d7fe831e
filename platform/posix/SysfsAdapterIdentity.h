#pragma once
#include <filesystem>
#include <string>

#include "platform/AdapterIdentity.h"

namespace offaccel {

// Where the kernel lists its terminals and their devices.
inline const std::filesystem::path kSysClassTty = "/sys/class/tty";

// The identity of the terminal device at `devicePath` (a path under /dev,
// links already followed), read from `sysClassTty` (/sys/class/tty, or a
// tree shaped like it): the driver, and for USB converters the vendor and
// product id, the names and the FTDI latency timer. When `lowerLatency` is
// set, a latency timer above 1 ms is set to 1 where the user may write it;
// otherwise, or when that fails, the identity carries the advice that mends it.
AdapterIdentity SysfsAdapterIdentity(const std::filesystem::path& sysClassTty,
                                     const std::string& devicePath, bool lowerLatency);

}  // namespace offaccel
