#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/AdapterIdentity.h"

namespace offaccel {

// Where the kernel shows its devices.
inline const std::filesystem::path kSysRoot = "/sys";

// The directory of the device behind the character device `number`, found in
// the tree under `sysRoot` (/sys, or a tree shaped like it) by its numbers:
// dev/char/<major>:<minor>/device, links resolved. Nothing when the tree has
// no device there (a pseudo-terminal, a console, a number it does not know).
std::optional<std::filesystem::path> SysfsCharDevice(const std::filesystem::path& sysRoot,
                                                     dev_t number);

// The identity of the terminal whose device number is `number`, read from
// the tree under `sysRoot`: the driver, and for USB converters the vendor and
// product id, the names and the FTDI latency timer, with the advice that
// lowers a timer above 1 ms. The numbers, not a name, find the device: a
// port opened through a link or a node under another name is still the
// device the kernel gave the module.
AdapterIdentity SysfsAdapterIdentity(const std::filesystem::path& sysRoot, dev_t number);

}  // namespace offaccel
