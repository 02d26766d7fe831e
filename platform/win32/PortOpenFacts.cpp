#include "platform/PortOpenFacts.h"

namespace offaccel {

// Windows names no holder of a COM port to an ordinary program, and its
// serial drivers are not taken by a braille service: the error's own text
// and its hint say all there is.
std::string PortOpenFacts(const std::string& /*portName*/, int /*osError*/) {
  return {};
}

}  // namespace offaccel
