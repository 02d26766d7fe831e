#pragma once
#include <string>
#include <string_view>

namespace offaccel {

// Which call on the port failed: the open itself, or one on the open port.
// Only an open can find the port held by another program; a port failing in
// use has lost its device (an adapter pulled out).
enum class PortCall { Open, InUse };

// Which call `osError` came from, by the last open's own error. The worker
// stores OpenError before OsError: read after OsError, it tells of the same
// failure.
PortCall FailedCall(int osError, int openError);

// What a port failure means for the user, as far as they can act on it.
enum class PortFailureKind {
  NoSuchPort,    // the adapter is not plugged in, or the name is wrong
  NoPermission,  // the user may not open serial ports (Linux: group "dialout")
  Busy,          // another program holds the port
  DeviceGone,    // a call on the open port failed as it does once the adapter is pulled out
  Other,         // the system's text (the trace, automation mode) tells more
};
PortFailureKind PortFailureKindOf(int osError, PortCall call);

// What automation mode tells the user when the port fails: the port, the
// system's text for the error and, where the user can do something about
// it, what. One or two lines, each ending with a line feed.
std::string PortFailureMessage(std::string_view portName, int osError,
                               PortCall call = PortCall::Open);

}  // namespace offaccel
