#pragma once
#include <string_view>

namespace offaccel {

// The kinds of call a SerialLine takes, for fakes that record or fail them.
enum class LineCall {
  Open,
  Close,
  Purge,
  ReadRate,
  Configure,
  RaiseDtr,
  SetBreak,
  ClearBreak,
  SetTimeouts,
  Read,
  Write,
  Drain,
};

inline constexpr int kLineCallKinds = static_cast<int>(LineCall::Drain) + 1;

std::string_view LineCallName(LineCall kind);

}  // namespace offaccel
