#include "sim/SimChips.h"

#include <chrono>

namespace offaccel {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// One row per chip: what the chip does, and what its drivers do.
struct ChipRow {
  SimChip chip;
  std::string_view name;
  AdapterIdentity identity;
  // The NUL Linux sends at the chip's lowest rate instead of a break (0: a
  // true break).
  milliseconds linuxFakeBreak;
  // The chip's fixed rate table (empty: every rate exact).
  std::map<int32_t, int32_t> rateTable;
  SimDriver linux;
  // Empty: the Windows driver's behaviour is not known.
  std::optional<SimDriver> windows;
  std::string_view windowsService;  // the Windows driver, as the system names it
};

// On Windows every driver's FlushFileBuffers returns once the driver has
// handed the bytes over, and the port's settings keep the rate asked for.
SimDriver WindowsDriver(microseconds breakCall = microseconds(0)) {
  SimDriver driver;
  driver.drain = SimDrain::HandedToChip;
  driver.breakCall = breakCall;
  driver.readsBackAsked = true;
  return driver;
}

SimDriver LinuxDriver(SimDrain drain, bool readsBackAsked = false) {
  SimDriver driver;
  driver.drain = drain;
  driver.readsBackAsked = readsBackAsked;
  return driver;
}

const ChipRow& Row(SimChip chip) {
  static const ChipRow kRows[] = {
      {SimChip::Ftdi,
       "FTDI",
       {AdapterIdentity::Kind::Simulated,
        "ftdi_sio",
        "0403:6001",
        "FTDI",
        "FT232R USB UART",
        1,
        {}},
       milliseconds(0),
       {},
       LinuxDriver(SimDrain::PolledTransmitter),
       WindowsDriver(),
       "FTDIBUS"},
      // The break register is set and cleared by vendor requests; on Windows
      // each call takes about 6 ms.
      {SimChip::Ch340,
       "CH340",
       {AdapterIdentity::Kind::Simulated, "ch341", "1a86:7523", "", "USB Serial", {}, {}},
       milliseconds(0),
       {},
       LinuxDriver(SimDrain::HandedToChip),
       WindowsDriver(milliseconds(6)),
       "CH341SER_A64"},
      // Linux sends a NUL at 46 bit/s instead: about 196 ms low whatever was asked.
      {SimChip::Ch340NoBreakRegister,
       "CH340 without break register",
       {AdapterIdentity::Kind::Simulated, "ch341", "1a86:7523", "", "USB Serial", {}, {}},
       milliseconds(196),
       {},
       LinuxDriver(SimDrain::HandedToChip),
       std::nullopt,
       {}},
      {SimChip::Cp2102,
       "CP2102",
       {AdapterIdentity::Kind::Simulated,
        "cp210x",
        "10c4:ea60",
        "Silicon Labs",
        "CP2102 USB to UART Bridge Controller",
        {},
        {}},
       milliseconds(0),
       {{10400, 14400}, {360, 600}},
       LinuxDriver(SimDrain::PolledTransmitter),
       WindowsDriver(),
       "silabser"},
      // A 16550 on the board under Linux's 8250 (seen in a guest machine on
      // the real driver): the divisor of its 115200 bit/s base makes
      // 115200/11 = 10473 bit/s for 10400 (360 exactly, 115200/320), the
      // driver reads back the rate asked, not the divisor's, and its Drain
      // waits until the transmitter is empty.
      {SimChip::Uart16550,
       "16550 (8250)",
       {AdapterIdentity::Kind::Simulated, "serial", "", "", "16550A", {}, {}},
       milliseconds(0),
       {{10400, 10473}},
       LinuxDriver(SimDrain::LineFree, true),
       std::nullopt,
       {}},
  };
  for (const ChipRow& row : kRows) {
    if (row.chip == chip) return row;
  }
  return kRows[0];
}

}  // namespace

std::optional<SimScenario> WithChip(SimScenario scenario, SimChip chip, SimSystem system) {
  const ChipRow& row = Row(chip);
  const std::optional<SimDriver> driver =
      system == SimSystem::Linux ? std::optional<SimDriver>(row.linux) : row.windows;
  if (!driver) return std::nullopt;
  scenario.identity = row.identity;
  if (system == SimSystem::Windows) scenario.identity.driver = std::string(row.windowsService);
  scenario.fakeBreak = system == SimSystem::Linux ? row.linuxFakeBreak : milliseconds(0);
  scenario.rateTable = row.rateTable;
  scenario.driver = *driver;
  return scenario;
}

std::string_view SimChipName(SimChip chip) {
  return Row(chip).name;
}

}  // namespace offaccel
