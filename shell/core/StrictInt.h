#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace offaccel {

// The strict conversion of a decimal "dev.ini" line: leading blanks and one
// sign, then decimal digits, or hexadecimal digits after "$" or "0x". Nothing
// else is allowed, trailing blanks and an empty line included. Decimal values
// must lie in the 32-bit signed range; a hexadecimal form may use all 32 bits
// ($FFFFFFFF is -1).
std::optional<int32_t> StrictStrToInt(std::string_view text);

// The error text of a line that does not convert.
std::string InvalidIntegerText(std::string_view text);

}  // namespace offaccel
