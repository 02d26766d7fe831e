/*
 * Maps a LineCall value to its enumerator's spelling, returned as a view of a string literal, so
 * it stays valid for the whole run.
 */
#include "support/LineCall.h"

namespace offaccel {

std::string_view LineCallName(LineCall kind) {
  switch (kind) {
    case LineCall::Open:
      return "Open";
    case LineCall::Close:
      return "Close";
    case LineCall::Purge:
      return "Purge";
    case LineCall::ReadRate:
      return "ReadRate";
    case LineCall::Configure:
      return "Configure";
    case LineCall::RaiseDtr:
      return "RaiseDtr";
    case LineCall::SetBreak:
      return "SetBreak";
    case LineCall::ClearBreak:
      return "ClearBreak";
    case LineCall::SetTimeouts:
      return "SetTimeouts";
    case LineCall::Read:
      return "Read";
    case LineCall::Write:
      return "Write";
    case LineCall::Drain:
      return "Drain";
  }
  // Reached only by a value outside the enumerators, such as a cast of kLineCallKinds (12).
  return "?";
}

}  // namespace offaccel
