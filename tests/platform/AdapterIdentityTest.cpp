// The adapter's identity as one line of text, and the USB ids a Windows
// hardware id carries: both systems share them.
#include <gtest/gtest.h>

#include "platform/AdapterIdentity.h"
#include "support/RowName.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

// An empty `usbId` means that no id may be found in `hardwareId`.
struct HardwareIdRow {
  const char* name;
  const char* hardwareId;
  const char* usbId;
};
class UsbIdFromHardwareIdTest : public testing::TestWithParam<HardwareIdRow> {};

TEST_P(UsbIdFromHardwareIdTest, TakesVendorAndProductInLowerCase) {
  EXPECT_EQ(UsbIdFromHardwareId(GetParam().hardwareId), GetParam().usbId);
}

// Both halves must be complete: a vendor cut to two digits or one with a G in it gives an empty
// id, even with a good product behind it. What follows the product is ignored, so REV_0264 leaves
// 1a86:7523.
INSTANTIATE_TEST_SUITE_P(
    HardwareIds, UsbIdFromHardwareIdTest,
    testing::Values(HardwareIdRow{"Ftdi", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "0403:6001"},
                    HardwareIdRow{"Ch340", "USB\\VID_1A86&PID_7523&REV_0264", "1a86:7523"},
                    HardwareIdRow{"Cp210x", "USB\\VID_10C4&PID_EA60", "10c4:ea60"},
                    HardwareIdRow{"LowerCase", "usb\\vid_067b&pid_2303", "067b:2303"},
                    HardwareIdRow{"BuiltInUart", "ACPI\\PNP0501", ""},
                    HardwareIdRow{"CutShort", "USB\\VID_04", ""},
                    HardwareIdRow{"NotHex", "USB\\VID_04G3&PID_6001", ""}),
    RowName());

// One identity is filled in step by step, so each expectation builds on the fields set before it.
TEST(AdapterIdentityText, SaysWhatIsKnownAndUnknownOtherwise) {
  AdapterIdentity identity;
  EXPECT_EQ(AdapterIdentityText(identity), "неизвестен");
  identity.kind = AdapterIdentity::Kind::PseudoTerminal;
  EXPECT_EQ(AdapterIdentityText(identity), "псевдотерминал");
  // The kind alone names nothing: a USB adapter without driver, id or product reads the same as an
  // unknown one.
  identity.kind = AdapterIdentity::Kind::Usb;
  EXPECT_EQ(AdapterIdentityText(identity), "неизвестен");
  identity.driver = "FTDIBUS";
  identity.usbId = "0403:6001";
  identity.product = "USB Serial Port (COM3)";
  identity.latencyTimerMs = 16;
  EXPECT_EQ(AdapterIdentityText(identity), "FTDIBUS 0403:6001 USB Serial Port (COM3) latency 16ms");
  // Looked up by the lower-case vendor:product form that UsbIdFromHardwareId returns; an id it
  // does not know gives an empty name.
  EXPECT_EQ(ChipFamily("1a86:7523"), "CH340");
  EXPECT_EQ(ChipFamily("2341:0043"), "");
}

}  // namespace
}  // namespace offaccel::test
