#pragma once
#include <string>

namespace offaccel {

// What the system can tell of why the port `portName` (as the host names
// it) did not open with `osError`, beyond the error's own text: the
// programs that hold it open, a service known to take USB serial adapters
// away. One line without its line feed, escaped and bounded; empty when
// there is nothing to add.
std::string PortOpenFacts(const std::string& portName, int osError);

}  // namespace offaccel
