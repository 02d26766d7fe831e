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
  // The rates the chip makes for the asked ones (empty: every rate exact).
  std::map<int32_t, double> rateTable;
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

// ch341 divides the chip's 48 MHz by a prescaler and a divisor of at most
// 255, the pair nearest the asked rate: 10416.67 bit/s for 10400 and 360.58
// for 360, as a guest machine's real driver programmed them. A chip without
// a break register also has a limited prescaler: below 23438 bit/s the
// driver takes the halved clock, which comes less near to 360 (355.11). The
// rates of the command-adapter question follow from the same arithmetic.
constexpr double kCh341Clock = 48'000'000;
const std::map<int32_t, double> kCh341Rates{{10400, kCh341Clock / 64 / 72},
                                            {360, kCh341Clock / 2048 / 65},
                                            {9600, kCh341Clock / 64 / 78},    // 9615.38
                                            {38400, kCh341Clock / 8 / 156}};  // 38461.54
std::map<int32_t, double> Ch341LimitedRates() {
  std::map<int32_t, double> rates = kCh341Rates;
  rates[360] = kCh341Clock / 4096 / 33;  // 355.11
  return rates;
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
       // A low-latency request from any user sets the chip's latency timer
       // to 1 ms; on Windows it is the device's LatencyTimer parameter.
       {.drain = SimDrain::PolledTransmitter, .lowLatencyLowersTimer = true},
       WindowsDriver(),
       "FTDIBUS"},
      // The break register is set and cleared by vendor requests; on Windows
      // each call takes about 6 ms. Linux reads back the asked rate, whatever
      // the divisor makes (seen in a guest machine on the real driver).
      {SimChip::Ch340,
       "CH340",
       {AdapterIdentity::Kind::Simulated, "ch341", "1a86:7523", "", "USB Serial", {}, {}},
       milliseconds(0),
       kCh341Rates,
       {.drain = SimDrain::HandedToChip, .readsBackAsked = true},
       WindowsDriver(milliseconds(6)),
       "CH341SER_A64"},
      // Linux sends a NUL at 46 bit/s instead: about 196 ms low whatever was asked.
      {SimChip::Ch340NoBreakRegister,
       "CH340 without break register",
       {AdapterIdentity::Kind::Simulated, "ch341", "1a86:7523", "", "USB Serial", {}, {}},
       milliseconds(196),
       Ch341LimitedRates(),
       {.drain = SimDrain::HandedToChip, .readsBackAsked = true},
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
       {.drain = SimDrain::PolledTransmitter},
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
       {{10400, 115200.0 / 11}},
       {.drain = SimDrain::LineFree, .readsBackAsked = true},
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
