#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// What automation mode tells the user when the port fails: the port, the
// system's text for the error and, where the user can do something about
// it, what. One or two lines, each ending with a line feed.
std::string PortFailureMessage(std::string_view portName, int osError);

}  // namespace offaccel
