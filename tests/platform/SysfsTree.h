#pragma once
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace offaccel::test {

// A small /sys shaped as the kernel shows its terminals: each device under
// devices/..., a tty class device below it, and both dev/char/<major>:<minor>
// and class/tty/<name> linking to that class device, whose "device" link
// leads back up.
class SysfsTree {
 public:
  explicit SysfsTree(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& Root() const { return root_; }

  static void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  static std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  struct Usb {
    std::string usbDevice;  // "1-1": the device's place on the bus
    std::string driver, vendor, product, maker, name;
    bool ttyBelowInterface = true;  // usb-serial ports; cdc_acm's tty hangs on the interface
    // The usb-serial port's own driver where it is named otherwise than the
    // interface's (the kernel's ch341 names its ports' driver "ch341-uart").
    std::string portDriver = {};
  };

  // A USB converter whose terminal `tty` has the numbers `number`: ids and
  // names on the USB device, the port's device below its interface. Returns
  // the port's device directory (its driver link, its latency_timer).
  std::filesystem::path AddUsb(dev_t number, const std::string& tty, const Usb& usb) {
    const std::filesystem::path usbDir = root_ / "devices/pci0000:00/usb1" / usb.usbDevice;
    WriteText(usbDir / "idVendor", usb.vendor);
    WriteText(usbDir / "idProduct", usb.product);
    if (!usb.maker.empty()) WriteText(usbDir / "manufacturer", usb.maker);
    WriteText(usbDir / "product", usb.name);
    const std::filesystem::path interface = usbDir / (usb.usbDevice + ":1.0");
    AddDriver(interface, "bus/usb/drivers/" + usb.driver);
    const std::filesystem::path device = usb.ttyBelowInterface ? interface / tty : interface;
    if (usb.ttyBelowInterface) {
      AddDriver(device,
                "bus/usb-serial/drivers/" + (usb.portDriver.empty() ? usb.driver : usb.portDriver));
    }
    AddTty(number, tty, device);
    return device;
  }

  // A serial port on the board: a platform device with its driver.
  std::filesystem::path AddUart(dev_t number, const std::string& tty, const std::string& driver) {
    const std::filesystem::path device = root_ / "devices/platform" / driver;
    AddDriver(device, "bus/platform/drivers/" + driver);
    AddTty(number, tty, device);
    return device;
  }

  // A terminal with no device behind it (ptmx, a console): only its numbers.
  void AddVirtual(dev_t number, const std::string& tty) {
    const std::filesystem::path classDevice = root_ / "devices/virtual/tty" / tty;
    std::filesystem::create_directories(classDevice);
    LinkNumbers(number, classDevice);
  }

 private:
  void AddDriver(const std::filesystem::path& device, const std::string& driver) {
    std::filesystem::create_directories(device);
    std::filesystem::create_directories(root_ / driver);
    std::filesystem::create_directory_symlink(root_ / driver, device / "driver");
  }
  void AddTty(dev_t number, const std::string& tty, const std::filesystem::path& device) {
    const std::filesystem::path classDevice = device / "tty" / tty;
    std::filesystem::create_directories(classDevice);
    std::filesystem::create_directory_symlink(device, classDevice / "device");
    std::filesystem::create_directories(root_ / "class/tty");
    std::filesystem::create_directory_symlink(classDevice, root_ / "class/tty" / tty);
    LinkNumbers(number, classDevice);
  }
  void LinkNumbers(dev_t number, const std::filesystem::path& classDevice) {
    const std::filesystem::path numbers = root_ / "dev/char";
    std::filesystem::create_directories(numbers);
    std::filesystem::create_directory_symlink(
        classDevice,
        numbers / (std::to_string(major(number)) + ":" + std::to_string(minor(number))));
  }

  std::filesystem::path root_;
};

}  // namespace offaccel::test
