#include "platform/LocalTime.h"

#include <windows.h>

namespace offaccel {

// The system's own calendar fields: the C runtime's time() and localtime()
// of a 32-bit program count seconds in 32 bits and end in January 2038.
std::tm LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  local.tm_isdst = -1;  // not known here, and not needed for a name
  return local;
}

}  // namespace offaccel
