#pragma once
#include <ctime>

namespace offaccel {

// The local date and time now, to the second (tm_year counts from 1900,
// tm_mon from 0). Never a 32-bit time_t underneath: the 32-bit Windows module
// names its traces past 2038 too.
std::tm LocalTimeNow();

}  // namespace offaccel
