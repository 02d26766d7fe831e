#pragma once
#include <optional>
#include <string_view>

#include "sim/SimScenario.h"

namespace offaccel {

// The chips of cheap USB K-Line cables, and the board's own serial port.
enum class SimChip {
  Ftdi,                  // FT232R: break, 360 and 10400 bit/s
  Ch340,                 // CH340/CH341 with a break register
  Ch340NoBreakRegister,  // CH340 without one: Linux fakes the break
  Cp2102,                // CP2102: a fixed rate table without 10400 or 360 bit/s
  Uart16550,             // a serial port on the board: 115200/11 for 10400 bit/s
};

// The system whose driver serves the chip.
enum class SimSystem { Linux, Windows };

// The chip and its driver on `system`, fitted to `scenario` (the ECU and
// everything else stay as they are). Empty where the pair is not known well
// enough to be modelled.
std::optional<SimScenario> WithChip(SimScenario scenario, SimChip chip, SimSystem system);

std::string_view SimChipName(SimChip chip);

}  // namespace offaccel
