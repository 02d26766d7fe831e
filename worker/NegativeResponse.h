#pragma once
#include <cstdint>
#include <string_view>

namespace offaccel {

// Response codes of a negative answer (7F <service> <code>) that the
// learning's outcome tells apart.
inline constexpr uint8_t nrBusyRepeatRequest = 0x21;
inline constexpr uint8_t nrConditionsNotCorrect = 0x22;
inline constexpr uint8_t nrResponsePending = 0x78;

// The name KWP2000 gives a negative answer's response code:
// "conditionsNotCorrect-requestSequenceError" for 0x22, "manufacturer
// specific" for 0x80..0xFE, "reserved" for a code without a name.
std::string_view NegativeResponseName(uint8_t code);

}  // namespace offaccel
