#pragma once
#include <string>

namespace offaccel {

// The three positional arguments the host starts the module with.
struct TCommandLine {
  std::string PortName;  // 1: serial port of the K-Line adapter
  std::string Trace;     // 2: "01" switches the trace on
  std::string DevDir;    // 3: device directory, ending with a separator
};

// Takes the arguments from argv[first] on; a missing one reads as empty text.
TCommandLine ParseCommandLine(int argc, const char* const* argv, int first = 1);

}  // namespace offaccel
