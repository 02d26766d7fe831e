#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// Which call on the port failed: the open itself, or one on the open port.
// Only an open can find the port held by another program; a port failing in
// use has lost its device (an adapter pulled out).
enum class PortCall { Open, InUse };

// What automation mode tells the user when the port fails: the port, the
// system's text for the error and, where the user can do something about
// it, what. One or two lines, each ending with a line feed.
std::string PortFailureMessage(std::string_view portName, int osError,
                               PortCall call = PortCall::Open);

}  // namespace offaccel
