// What the kernel's device tree says of a port's adapter, found by the
// terminal's device numbers in a small tree: the drivers cheap cables use, a
// built-in UART, pseudo-terminals and numbers the tree does not know; and the
// FTDI latency timer lowered for a run and given back, only where it is the
// driver's own attribute.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/EscapedText.h"
#include "platform/posix/FtdiLatencyTimer.h"
#include "platform/posix/SysfsAdapterIdentity.h"
#include "support/AsUnprivileged.h"
#include "support/RowName.h"
#include "support/ScratchDir.h"
#include "tests/platform/SysfsTree.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

namespace fs = std::filesystem;
using Kind = AdapterIdentity::Kind;

const SysfsTree::Usb kFtdi{"1-1", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART"};
// As the kernel lays it out: the interface bound to the module "ch341", the
// port below it to that module's usb-serial driver "ch341-uart".
const SysfsTree::Usb kCh341{"1-2", "ch341", "1a86", "7523", "", "USB Serial", true, "ch341-uart"};

class SysfsFixture : public testing::Test {
 protected:
  SysfsFixture() {
    ftdi = tree.AddUsb(makedev(188, 0), "ttyUSB0", kFtdi);
    SysfsTree::WriteText(ftdi / "latency_timer", "16");
    ch341 = tree.AddUsb(makedev(188, 1), "ttyUSB1", kCh341);
    tree.AddUsb(
        makedev(188, 2), "ttyUSB2",
        {"1-3", "cp210x", "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller"});
    tree.AddUsb(
        makedev(188, 3), "ttyUSB3",
        {"1-4", "pl2303", "067b", "2303", "Prolific Technology Inc.", "USB-Serial Controller"});
    tree.AddUsb(makedev(166, 0), "ttyACM0",
                {"1-5", "cdc_acm", "2341", "0043", "Arduino", "Uno", false});
    tree.AddUart(makedev(4, 64), "ttyS0", "serial8250");
    tree.AddVirtual(makedev(5, 2), "ptmx");
  }

  AdapterIdentity Identify(dev_t number) { return SysfsAdapterIdentity(tree.Root(), number); }

  ScratchDir dir;
  SysfsTree tree{fs::path(dir.Path()) / "sys"};
  fs::path ftdi, ch341;
};

struct IdentityRow {
  const char* name;
  dev_t number;
  const char* text;
  Kind kind;
};
class SysfsIdentity : public SysfsFixture, public testing::WithParamInterface<IdentityRow> {};

TEST_P(SysfsIdentity, NamesTheDeviceItsNumbersLeadTo) {
  const IdentityRow& row = GetParam();
  const AdapterIdentity identity = Identify(row.number);
  EXPECT_EQ(identity.kind, row.kind);
  EXPECT_EQ(AdapterIdentityText(identity), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SysfsIdentity,
    testing::Values(
        IdentityRow{"Ftdi", makedev(188, 0), "ftdi_sio 0403:6001 FTDI FT232R USB UART latency 16ms",
                    Kind::Usb},
        IdentityRow{"Ch341", makedev(188, 1), "ch341 1a86:7523 USB Serial", Kind::Usb},
        IdentityRow{"Cp210x", makedev(188, 2),
                    "cp210x 10c4:ea60 Silicon Labs CP2102 USB to UART Bridge Controller",
                    Kind::Usb},
        IdentityRow{"Pl2303", makedev(188, 3),
                    "pl2303 067b:2303 Prolific Technology Inc. USB-Serial Controller", Kind::Usb},
        IdentityRow{"CdcAcm", makedev(166, 0), "cdc_acm 2341:0043 Arduino Uno", Kind::Usb},
        IdentityRow{"BuiltInUart", makedev(4, 64), "встроенный последовательный порт serial8250",
                    Kind::BuiltInUart},
        IdentityRow{"PseudoTerminalSlave", makedev(136, 3), "псевдотерминал", Kind::PseudoTerminal},
        IdentityRow{"PseudoTerminalMultiplexer", makedev(5, 2), "псевдотерминал",
                    Kind::PseudoTerminal},
        IdentityRow{"NotInTheTree", makedev(188, 9), "неизвестен", Kind::Unknown},
        IdentityRow{"ConsoleWithoutDevice", makedev(5, 1), "неизвестен", Kind::Unknown}),
    RowName());

// A timer above 1 ms goes to 1 for the run and back at its end; the identity
// read in between shows the lowered timer and needs no advice.
TEST_F(SysfsFixture, LatencyTimerIsLoweredForTheRunAndGivenBack) {
  EXPECT_NE(Identify(makedev(188, 0)).latencyAdvice.find("ATTR{latency_timer}=\"1\""),
            std::string::npos);
  {
    FtdiLatencyTimer timer;
    timer.Lower(ftdi);
    EXPECT_EQ(SysfsTree::ReadText(ftdi / "latency_timer"), "1");
    const AdapterIdentity lowered = Identify(makedev(188, 0));
    EXPECT_EQ(lowered.latencyTimerMs, 1);
    EXPECT_TRUE(lowered.latencyAdvice.empty()) << lowered.latencyAdvice;
    timer.Restore();
    EXPECT_EQ(SysfsTree::ReadText(ftdi / "latency_timer"), "16");
    timer.Lower(ftdi);  // the next attempt's port
    EXPECT_EQ(SysfsTree::ReadText(ftdi / "latency_timer"), "1");
  }  // a timer dropped unrestored still gives the value back
  EXPECT_EQ(SysfsTree::ReadText(ftdi / "latency_timer"), "16");
}

// Where the timer is not the chip's to lower, nothing is written, at the
// start or at the end: the file keeps its bytes (a write of ours would drop
// the newline).
struct UntouchedRow {
  const char* name;
  void (*plant)(const fs::path& ftdi, const fs::path& ch341, const fs::path& elsewhere);
  bool onFtdi;  // the timer looked for on the FTDI device, else on the CH341
};
class LatencyUntouched : public SysfsFixture, public testing::WithParamInterface<UntouchedRow> {};

TEST_P(LatencyUntouched, WritesNothing) {
  const UntouchedRow& row = GetParam();
  const fs::path elsewhere = fs::path(dir.Path()) / "elsewhere";
  SysfsTree::WriteText(elsewhere, "16");
  fs::remove(ftdi / "latency_timer");
  row.plant(ftdi, ch341, elsewhere);
  const fs::path device = row.onFtdi ? ftdi : ch341;
  const fs::path file = device / "latency_timer";
  const std::string before = fs::is_fifo(file) ? "" : SysfsTree::ReadText(file);

  FtdiLatencyTimer timer;
  timer.Lower(device);
  timer.Restore();
  if (!fs::is_fifo(file)) {  // of a FIFO it is enough that Lower returned
    EXPECT_EQ(SysfsTree::ReadText(file), before);
  }
  EXPECT_EQ(SysfsTree::ReadText(elsewhere), "16\n");
}

INSTANTIATE_TEST_SUITE_P(
    Timers, LatencyUntouched,
    testing::Values(
        UntouchedRow{"AlreadyOneMs",
                     [](const fs::path& ftdi, const fs::path&, const fs::path&) {
                       SysfsTree::WriteText(ftdi / "latency_timer", "1");
                     },
                     true},
        UntouchedRow{"NotTheDriversAttribute",
                     [](const fs::path&, const fs::path& ch341, const fs::path&) {
                       SysfsTree::WriteText(ch341 / "latency_timer", "16");
                     },
                     false},
        UntouchedRow{"PlantedLink",
                     [](const fs::path& ftdi, const fs::path&, const fs::path& elsewhere) {
                       fs::create_symlink(elsewhere, ftdi / "latency_timer");
                     },
                     true},
        UntouchedRow{"Fifo",
                     [](const fs::path& ftdi, const fs::path&, const fs::path&) {
                       ASSERT_EQ(mkfifo((ftdi / "latency_timer").c_str(), 0644), 0);
                     },
                     true},
        UntouchedRow{"NotANumber",
                     [](const fs::path& ftdi, const fs::path&, const fs::path&) {
                       SysfsTree::WriteText(ftdi / "latency_timer", "16 ms");
                     },
                     true},
        UntouchedRow{"Absent", [](const fs::path&, const fs::path&, const fs::path&) {}, true}),
    RowName());

// A timer the user may not write stays as it is, and the identity carries
// the one-line fix.
TEST_F(SysfsFixture, LatencyTimerTheUserMayNotWriteIsExplained) {
  AsUnprivileged user;
  if (!user.Active()) GTEST_SKIP() << "cannot lower the file-system rights";
  if (const std::string why = user.CannotReach(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  FtdiLatencyTimer timer;
  timer.Lower(ftdi);
  EXPECT_EQ(SysfsTree::ReadText(ftdi / "latency_timer"), "16\n");
  const AdapterIdentity identity = Identify(makedev(188, 0));
  EXPECT_EQ(identity.latencyTimerMs, 16);
  EXPECT_NE(identity.latencyAdvice.find("ATTR{latency_timer}=\"1\""), std::string::npos)
      << identity.latencyAdvice;
}

// What a device (or whoever shaped the tree) may put in its attributes: the
// names reach the trace and the terminal escaped, one line each and bounded;
// only regular files are read, never through a link, never blocking, and
// never more than a page. Where an attribute cannot be read it is unknown.
struct HostileRow {
  const char* name;
  // Plants the hostile attribute: the USB device's directory, the port's
  // device directory, a file elsewhere.
  void (*plant)(const fs::path& usb, const fs::path& device, const fs::path& elsewhere);
  std::string text;  // AdapterIdentityText of the FTDI adapter then
};
class HostileAttributes : public SysfsFixture, public testing::WithParamInterface<HostileRow> {};

const std::string kSuccess = "Обучение 3102 проведено успешно.";

void Replace(const fs::path& file, const std::string& bytes) {
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << bytes;
}
void Fifo(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
}
void LinkTo(const fs::path& file, const fs::path& target) {
  fs::remove(file);
  fs::create_symlink(target, file);
}

TEST_P(HostileAttributes, ReachNoTerminalRawAndHoldNothing) {
  const HostileRow& row = GetParam();
  const fs::path usb = ftdi.parent_path().parent_path();
  const fs::path elsewhere = fs::path(dir.Path()) / "elsewhere";
  SysfsTree::WriteText(elsewhere, "secret");
  row.plant(usb, ftdi, elsewhere);

  // On a thread of its own, so that a read that blocks fails the test
  // instead of holding it.
  auto done = std::make_shared<std::promise<AdapterIdentity>>();
  std::future<AdapterIdentity> identity = done->get_future();
  std::thread([done, root = tree.Root()] {
    done->set_value(SysfsAdapterIdentity(root, makedev(188, 0)));
  }).detach();
  ASSERT_EQ(identity.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the identity read blocks";
  const std::string text = AdapterIdentityText(identity.get());
  EXPECT_EQ(text, row.text);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "raw control " << int{byte} << " in " << text;
  }
  EXPECT_LE(text.size(), 4 * 4 * kOutsideTextMax);

  // The timer is lowered only where it is the driver's regular file.
  FtdiLatencyTimer timer;
  timer.Lower(ftdi);
  timer.Restore();
  EXPECT_EQ(SysfsTree::ReadText(elsewhere), "secret\n");
}

const std::string kLong(100'000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Attributes, HostileAttributes,
    testing::Values(
        HostileRow{"Plain", [](const fs::path&, const fs::path&, const fs::path&) {},
                   "ftdi_sio 0403:6001 FTDI FT232R USB UART latency 16ms"},
        // A carriage return that would print a success over the line.
        HostileRow{"ManufacturerForgesALine",
                   [](const fs::path& usb, const fs::path&, const fs::path&) {
                     Replace(usb / "manufacturer", "FTDI\r" + kSuccess + "\n");
                   },
                   "ftdi_sio 0403:6001 FTDI\\x0D" + kSuccess + " FT232R USB UART latency 16ms"},
        HostileRow{
            "ProductDrivesTheTerminal",
            [](const fs::path& usb, const fs::path&, const fs::path&) {
              Replace(usb / "product", "\x1B]0;owned\x07\x1B[2JUART\x9B\n");
            },
            "ftdi_sio 0403:6001 FTDI \\x1B]0;owned\\x07\\x1B[2JUART\xEF\xBF\xBD latency 16ms"},
        HostileRow{
            "InvalidUtf8",
            [](const fs::path& usb, const fs::path&, const fs::path&) {
              Replace(usb / "manufacturer", "\xCF\xF0\xC0\n");
            },
            "ftdi_sio 0403:6001 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD FT232R USB UART latency 16ms"},
        HostileRow{"HundredKilobytesOnOneLine",
                   [](const fs::path& usb, const fs::path&, const fs::path&) {
                     Replace(usb / "product", kLong);
                   },
                   "ftdi_sio 0403:6001 FTDI " + std::string(252, 'x') + "... latency 16ms"},
        HostileRow{"FifoAsManufacturer",
                   [](const fs::path& usb, const fs::path&, const fs::path&) {
                     Fifo(usb / "manufacturer");
                   },
                   "ftdi_sio 0403:6001 FT232R USB UART latency 16ms"},
        HostileRow{"FifoAsLatencyTimer",
                   [](const fs::path&, const fs::path& device, const fs::path&) {
                     Fifo(device / "latency_timer");
                   },
                   "ftdi_sio 0403:6001 FTDI FT232R USB UART"},
        // Endless bytes behind a link, which is not followed.
        HostileRow{"DevZeroAsManufacturer",
                   [](const fs::path& usb, const fs::path&, const fs::path&) {
                     LinkTo(usb / "manufacturer", "/dev/zero");
                   },
                   "ftdi_sio 0403:6001 FT232R USB UART latency 16ms"},
        HostileRow{"DevZeroAsLatencyTimer",
                   [](const fs::path&, const fs::path& device, const fs::path&) {
                     LinkTo(device / "latency_timer", "/dev/zero");
                   },
                   "ftdi_sio 0403:6001 FTDI FT232R USB UART"},
        HostileRow{"LinkAsProduct",
                   [](const fs::path& usb, const fs::path&, const fs::path& elsewhere) {
                     LinkTo(usb / "product", elsewhere);
                   },
                   "ftdi_sio 0403:6001 FTDI latency 16ms"},
        HostileRow{"LinkAsLatencyTimer",
                   [](const fs::path&, const fs::path& device, const fs::path& elsewhere) {
                     LinkTo(device / "latency_timer", elsewhere);
                   },
                   "ftdi_sio 0403:6001 FTDI FT232R USB UART"},
        HostileRow{"LinkAsVendor",
                   [](const fs::path& usb, const fs::path&, const fs::path& elsewhere) {
                     LinkTo(usb / "idVendor", elsewhere);
                   },
                   "ftdi_sio FTDI FT232R USB UART latency 16ms"}),
    RowName());

// The real tree: whatever this machine has, the lookup never fails.
TEST(SysfsIdentityOnThisMachine, AnswersForAnyNumbers) {
  EXPECT_EQ(SysfsAdapterIdentity(kSysRoot, makedev(4000, 77777)).kind, Kind::Unknown);
  EXPECT_EQ(SysfsAdapterIdentity(kSysRoot, makedev(136, 0)).kind, Kind::PseudoTerminal);
  EXPECT_EQ(SysfsAdapterIdentity(kSysRoot, makedev(5, 2)).kind, Kind::PseudoTerminal);
}

}  // namespace
}  // namespace offaccel::test
