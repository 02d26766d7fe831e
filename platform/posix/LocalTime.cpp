/*
 * Converts the current time with localtime_r, which fills the caller's own buffer.
 */
#include "platform/LocalTime.h"

namespace offaccel {

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace offaccel
