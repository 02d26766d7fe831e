#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "worker/TBuffer.h"

namespace offaccel {

// Sum of the bytes at positions from..to modulo 256; 0 when from > to.
uint8_t CheckSum(const TBuffer& buf, int32_t from, int32_t to);

// Each byte of from..to as two upper-case hex digits and a blank;
// "No Data" when from > to.
std::string HexDump(const TBuffer& buf, int32_t from, int32_t to);

// The three header forms a tester frame can carry.
enum class THeaderForm {
  Iso9141,    // 68 6A tester
  Address,    // format byte, target, source [, length]
  NoAddress,  // format byte [, length]
};

// Header form of the wake-up and stop frames for these protocol options.
THeaderForm WakeUpHeaderForm(uint8_t protoFlags);
// Header form of the learning script's requests for these protocol options.
THeaderForm ScriptHeaderForm(uint8_t protoFlags);

// Builds a frame in `tx` from position 1: header of `form`, the data bytes,
// the checksum. Returns the frame's length n (checksum at position n).
// `functional` selects the 0xC0 format-byte family of the address header.
int32_t BuildFrame(TBuffer& tx, THeaderForm form, bool functional, uint8_t target, uint8_t tester,
                   std::span<const uint8_t> data);

}  // namespace offaccel
