#pragma once
#include <cstdint>
#include <cstdlib>

namespace offaccel {

// A UART reads characters sent at another rate correctly as long as the two
// agree within 2 %.
inline bool RateWithin(int32_t reported, int32_t asked) {
  return asked > 0 && std::llabs(int64_t{reported} - asked) * 50 <= int64_t{asked};
}

// One 0x00 byte at this rate (start bit and eight zero bits) holds the line
// low for 25 ms: the fast-initialisation pulse where the break cannot make it.
inline constexpr int32_t kPulseByteBaud = 360;

}  // namespace offaccel
