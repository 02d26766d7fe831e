// What the kernel's device tree says of a port's adapter, read from a small
// tree shaped like /sys/class/tty for the drivers cheap cables use, a
// built-in UART, a pseudo-terminal and a name the tree does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/posix/SysfsAdapterIdentity.h"
#include "support/RowName.h"
#include "support/ScratchDir.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

namespace fs = std::filesystem;
using Kind = AdapterIdentity::Kind;

void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// /sys/devices/... for one USB converter (ids on the USB device, the tty's
// device one level below its interface) and its /sys/class/tty link.
void UsbConverter(const fs::path& sys, const std::string& tty, const std::string& usbDevice,
                  const std::string& driver, const std::string& vendor, const std::string& product,
                  const std::string& maker, const std::string& name, bool ttyBelowInterface) {
  const fs::path usb = sys / "devices/pci0000:00/usb1" / usbDevice;
  WriteText(usb / "idVendor", vendor);
  WriteText(usb / "idProduct", product);
  if (!maker.empty()) WriteText(usb / "manufacturer", maker);
  WriteText(usb / "product", name);
  const fs::path interface = usb / (usbDevice + ":1.0");
  const fs::path device = ttyBelowInterface ? interface / tty : interface;
  fs::create_directories(device);
  fs::create_directories(sys / "bus/usb-serial/drivers" / driver);
  fs::create_symlink(sys / "bus/usb-serial/drivers" / driver, device / "driver");
  fs::create_directories(sys / "class/tty" / tty);
  fs::create_directory_symlink(device, sys / "class/tty" / tty / "device");
}

class SysfsTree : public testing::Test {
 protected:
  SysfsTree() {
    UsbConverter(sys, "ttyUSB0", "1-1", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART",
                 true);
    WriteText(sys / "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16");
    UsbConverter(sys, "ttyUSB1", "1-2", "ch341", "1a86", "7523", "", "USB Serial", true);
    UsbConverter(sys, "ttyUSB2", "1-3", "cp210x", "10c4", "ea60", "Silicon Labs",
                 "CP2102 USB to UART Bridge Controller", true);
    UsbConverter(sys, "ttyUSB3", "1-4", "pl2303", "067b", "2303", "Prolific Technology Inc.",
                 "USB-Serial Controller", true);
    UsbConverter(sys, "ttyACM0", "1-5", "cdc_acm", "2341", "0043", "Arduino", "Uno", false);
    // A built-in UART: a platform device with its driver, no USB above it.
    const fs::path uart = sys / "devices/platform/serial8250";
    fs::create_directories(uart);
    fs::create_directories(sys / "bus/platform/drivers/serial8250");
    fs::create_symlink(sys / "bus/platform/drivers/serial8250", uart / "driver");
    fs::create_directories(sys / "class/tty/ttyS0");
    fs::create_directory_symlink(uart, sys / "class/tty/ttyS0/device");
  }

  AdapterIdentity Identify(const std::string& device, bool lowerLatency = false) {
    return SysfsAdapterIdentity(sys / "class/tty", device, lowerLatency);
  }

  ScratchDir dir;
  fs::path sys = fs::path(dir.Path()) / "sys";
};

struct IdentityRow {
  const char* name;
  const char* device;
  const char* text;
  Kind kind;
};
class SysfsIdentity : public SysfsTree, public testing::WithParamInterface<IdentityRow> {};

TEST_P(SysfsIdentity, NamesTheDeviceAsTheTreeHasIt) {
  const IdentityRow& row = GetParam();
  const AdapterIdentity identity = Identify(row.device);
  EXPECT_EQ(identity.kind, row.kind);
  EXPECT_EQ(AdapterIdentityText(identity), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SysfsIdentity,
    testing::Values(
        IdentityRow{"Ftdi", "/dev/ttyUSB0", "ftdi_sio 0403:6001 FTDI FT232R USB UART latency 16ms",
                    Kind::Usb},
        IdentityRow{"Ch341", "/dev/ttyUSB1", "ch341 1a86:7523 USB Serial", Kind::Usb},
        IdentityRow{"Cp210x", "/dev/ttyUSB2",
                    "cp210x 10c4:ea60 Silicon Labs CP2102 USB to UART Bridge Controller",
                    Kind::Usb},
        IdentityRow{"Pl2303", "/dev/ttyUSB3",
                    "pl2303 067b:2303 Prolific Technology Inc. USB-Serial Controller", Kind::Usb},
        IdentityRow{"CdcAcm", "/dev/ttyACM0", "cdc_acm 2341:0043 Arduino Uno", Kind::Usb},
        IdentityRow{"BuiltInUart", "/dev/ttyS0", "built-in serial port serial8250",
                    Kind::BuiltInUart},
        IdentityRow{"PseudoTerminal", "/dev/pts/3", "pseudo-terminal", Kind::PseudoTerminal},
        IdentityRow{"NotInTheTree", "/dev/ttyUSB9", "unknown", Kind::Unknown}),
    RowName());

// A 16 ms latency timer is set to 1 where the user may; where not, the
// identity carries the one-line fix.
TEST_F(SysfsTree, LatencyTimerIsLoweredOrExplained) {
  const AdapterIdentity kept = Identify("/dev/ttyUSB0", false);
  EXPECT_EQ(kept.latencyTimerMs, 16);
  EXPECT_NE(kept.latencyAdvice.find("ATTR{latency_timer}=\"1\""), std::string::npos)
      << kept.latencyAdvice;

  const AdapterIdentity lowered = Identify("/dev/ttyUSB0", true);
  EXPECT_EQ(lowered.latencyTimerMs, 1);
  EXPECT_TRUE(lowered.latencyAdvice.empty());
  EXPECT_EQ(Identify("/dev/ttyUSB0").latencyTimerMs, 1);  // it stays so
}

// A real tree: whatever this machine has, the lookup never fails.
TEST(SysfsIdentityOnThisMachine, AnswersForAnyName) {
  EXPECT_EQ(SysfsAdapterIdentity(kSysClassTty, "/dev/ttyNoSuchPort7", false).kind, Kind::Unknown);
  EXPECT_EQ(SysfsAdapterIdentity(kSysClassTty, "/dev/pts/0", false).kind, Kind::PseudoTerminal);
}

}  // namespace
}  // namespace offaccel::test
