#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace offaccel {

// The three positional arguments the host starts the module with.
struct TCommandLine {
  std::string PortName;  // 1: serial port of the K-Line adapter
  std::string Trace;     // 2: "01" switches the trace on
  std::string DevDir;    // 3: device directory, ending with a separator
};

// Takes the arguments from argv[first] on; a missing one reads as empty text.
TCommandLine ParseCommandLine(int argc, const char* const* argv, int first = 1);

// Splits a whole command line (as Windows hands it over) into its words the
// way the host's platform does: characters up to the blank separate words,
// double quotes group blanks and are dropped, and a backslash is an ordinary
// character, so "C:\Dev Dir\" stays a folder ending with a backslash. An
// empty pair of quotes in front of a word is skipped. Word 0 is the program.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace offaccel
