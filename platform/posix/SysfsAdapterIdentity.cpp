#include "platform/posix/SysfsAdapterIdentity.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/FileAccess.h"

namespace offaccel {

namespace {

namespace fs = std::filesystem;

// The kernel shows an attribute in at most one page.
constexpr std::size_t kAttributeLimit = 4096;

// The first line of an attribute file, without trailing blanks; empty when it
// cannot be read. Read as the module's other files are: only a regular file
// under its own name (no link followed, so nothing else is read for it), the
// open never blocking (a FIFO or a device is no attribute), at most a page.
std::string Attribute(const fs::path& file) {
  std::string line;
  bool more = false;
  if (ReadRegularFile(file.string(), kAttributeLimit, ReadWay::NoLink, line, more).Failed()) {
    return {};
  }
  line.erase(std::min(line.find('\n'), line.size()));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<int> NumberAttribute(const fs::path& file) {
  const std::string text = Attribute(file);
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// USB serial converters keep their ids one or two levels above the tty's
// device (the interface, then the USB device).
std::optional<fs::path> UsbDeviceAbove(fs::path dir) {
  for (int level = 0; level < 4 && !dir.empty(); ++level) {
    std::error_code ec;
    if (fs::exists(dir / "idVendor", ec)) return dir;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// The name of the driver a device is bound to; empty for none.
std::string DriverName(const fs::path& device) {
  std::error_code ec;
  const fs::path link = device / "driver";
  if (!fs::is_symlink(link, ec)) return {};
  return fs::read_symlink(link, ec).filename().string();
}

// The directory right below the USB device on the way down to `device`: the
// interface the device belongs to (`device` itself for cdc_acm).
fs::path InterfaceBelow(const fs::path& usb, fs::path device) {
  while (!device.empty() && device.has_relative_path() && device.parent_path() != usb) {
    device = device.parent_path();
  }
  return device.parent_path() == usb ? device : fs::path();
}

constexpr std::string_view kLatencyRule =
    "для 1 мс добавьте правило udev ACTION==\"add\", SUBSYSTEM==\"usb-serial\", "
    "DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\" (например, "
    "/etc/udev/rules.d/99-kline.rules) и подключите адаптер заново";

// The kernel's numbers for pseudo-terminals: the slaves (/dev/pts/N) and the
// multiplexer (/dev/ptmx). The tree lists no device for either.
bool IsPseudoTerminal(dev_t number) {
  constexpr unsigned kSlaveMajorFirst = 136, kSlaveMajorCount = 8;
  constexpr unsigned kMultiplexerMajor = 5, kMultiplexerMinor = 2;
  const unsigned majorNumber = major(number);
  return (majorNumber >= kSlaveMajorFirst && majorNumber < kSlaveMajorFirst + kSlaveMajorCount) ||
         (majorNumber == kMultiplexerMajor && minor(number) == kMultiplexerMinor);
}

}  // namespace

std::optional<fs::path> SysfsCharDevice(const fs::path& sysRoot, dev_t number) {
  const std::string numbers = std::to_string(major(number)) + ":" + std::to_string(minor(number));
  std::error_code ec;
  fs::path device = fs::canonical(sysRoot / "dev/char" / numbers / "device", ec);
  if (ec) return std::nullopt;
  return device;
}

AdapterIdentity SysfsAdapterIdentity(const fs::path& sysRoot, dev_t number) {
  AdapterIdentity identity;
  const std::optional<fs::path> found = SysfsCharDevice(sysRoot, number);
  if (!found) {
    if (IsPseudoTerminal(number)) identity.kind = AdapterIdentity::Kind::PseudoTerminal;
    return identity;  // otherwise unknown: nothing about it in the tree
  }
  const fs::path& device = *found;
  std::error_code ec;

  identity.driver = DriverName(device);
  if (const auto usb = UsbDeviceAbove(device)) {
    identity.kind = AdapterIdentity::Kind::Usb;
    // The driver is named as its module is: the interface's driver. The port
    // below it may be bound to a usb-serial driver of another name (the
    // kernel's ch341 calls its ports' driver "ch341-uart").
    if (const std::string module = DriverName(InterfaceBelow(*usb, device)); !module.empty()) {
      identity.driver = module;
    }
    const std::string vendor = Attribute(*usb / "idVendor");
    const std::string product = Attribute(*usb / "idProduct");
    if (!vendor.empty() && !product.empty()) identity.usbId = vendor + ":" + product;
    identity.manufacturer = Attribute(*usb / "manufacturer");
    identity.product = Attribute(*usb / "product");
  } else if (!identity.driver.empty()) {
    identity.kind = AdapterIdentity::Kind::BuiltInUart;
  }

  const fs::path latencyFile = device / "latency_timer";
  identity.latencyTimerMs = NumberAttribute(latencyFile);
  if (identity.latencyTimerMs && *identity.latencyTimerMs > 1) {
    identity.latencyAdvice = LatencyAdvice(*identity.latencyTimerMs, kLatencyRule);
  }
  return identity;
}

}  // namespace offaccel
