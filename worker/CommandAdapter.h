#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/SerialLine.h"

namespace offaccel {

// What asking for a command adapter found.
struct CommandAdapterAnswer {
  // The adapter's name and rate ("ELM327 v1.5 at 38400 bit/s"), escaped and
  // bounded for one line; empty when none answered.
  std::string named;
  // The first failed call on the open port (an adapter pulled out), 0 for none.
  int failure = 0;
  // Where none named itself: how many bytes came back to the questions, and
  // the first of them escaped for one line (empty when none came).
  uint32_t bytesBack = 0;
  std::string firstBytes;
};

// A command adapter (an ELM327 or one of its clones) answers "ATI" at its
// own rate where a K-Line adapter would echo: asks at the rates such
// adapters use, then puts the port back to `restoreBaud`. A stop request
// ends the asking; so does a failed call on the port.
CommandAdapterAnswer AskCommandAdapter(SerialLine& line, int32_t restoreBaud,
                                       const std::function<bool()>& stopped = {});

}  // namespace offaccel
