#pragma once
#include <cstdint>
#include <string>

#include "platform/SerialLine.h"

namespace offaccel {

// A command adapter (an ELM327 or one of its clones) answers "ATI" at its
// own rate where a K-Line adapter would echo: asks at the rates such
// adapters use, then puts the port back to `restoreBaud`. Returns the
// adapter's name and rate ("ELM327 v1.5 at 38400 bit/s"), escaped and
// bounded for one line, or empty text when none answered.
std::string AskCommandAdapter(SerialLine& line, int32_t restoreBaud);

}  // namespace offaccel
