#pragma once
#include <string>

namespace offaccel::test {

// "dev.ini" field by field: a test names only the lines it changes, e.g.
//   DevIni{.retryPause = "0"}.Text()
// Every field is the text of its line as the host writes it, so a test may
// also put a malformed line. The defaults are the device of the shipped
// example (tests/core/data/dev.ini), byte for byte.
struct DevIni {
  std::string baud = "10400";     // line 1: bit/s, decimal
  std::string rto = "100";        // line 2: inter-byte time-out less 100 ms, decimal
  std::string retryPause = "10";  // line 3: pause between attempts in 100 ms, decimal
  std::string p4 = "10";          // line 4: P4 in ms, decimal
  std::string tiniL = "25";       // line 5: the pulse's low time in ms (before the high time)
  std::string tiniH = "25";       // line 6: the pulse's high time in ms
  std::string protoFlags = "09";  // line 7: fast init, address header; hexadecimal
  std::string respAddr = "10";    // line 8: the answers' source address, hexadecimal
  std::string testerAddr = "F1";  // line 9: hexadecimal
  std::string ecuAddr = "0010";   // line 10: hexadecimal
  int lines = 10;                 // fewer: a file cut after that many lines
  std::string lineEnd = "\r\n";   // as the host writes it; "\n" reads the same

  // The file's bytes: the first `lines` lines, each ended by `lineEnd`.
  std::string Text() const;
};

}  // namespace offaccel::test
