#pragma once
#include <cstdint>
#include <string_view>

namespace offaccel {

// Reads the hexadecimal lines of "dev.ini": up to four upper-case digits.
// Any other character, and the end of a three-character line, counts -1, so
// that lower-case or odd entries give the numbers the device files have
// always meant (c1 reads as -15, 0xF1 in the low byte). The sum is taken
// modulo 65536 as a signed 16-bit value; callers keep the low 8 or 16 bits.
int32_t HexToInt(std::string_view line);

}  // namespace offaccel
