/*
 * Passes calls on to the wrapped line after asking Injected whether this one must fail. Injected
 * counts the call and looks at the planned failures and the hang-up state; Read sets that state
 * once the byte limit is reached, which then affects the other calls.
 */
#include "support/FaultInjectingLine.h"

#include <algorithm>
#include <cerrno>

namespace offaccel {

int FaultInjectingLine::Injected(LineCall kind) {
  // Counting comes first, so the first call of a kind is number 1. A planned failure wins over the
  // hang-up's own error.
  const int number = ++counts_[static_cast<int>(kind)];
  if (auto it = failures_.find({kind, number}); it != failures_.end()) return it->second;
  if (hungUp_) return kind == LineCall::Open ? ENOENT : EIO;
  return 0;
}

int FaultInjectingLine::Open(const std::string& portName) {
  if (int err = Injected(LineCall::Open)) return err;
  return inner_.Open(portName);
}

void FaultInjectingLine::Close() {
  // Close has no result to fail with, so it is only counted.
  ++counts_[static_cast<int>(LineCall::Close)];
  inner_.Close();
}

int FaultInjectingLine::Purge(unsigned flags) {
  if (int err = Injected(LineCall::Purge)) return err;
  return inner_.Purge(flags);
}

int FaultInjectingLine::ReadRate(int32_t& baud) {
  if (int err = Injected(LineCall::ReadRate)) return err;
  return inner_.ReadRate(baud);
}

int FaultInjectingLine::Configure(int32_t baud) {
  if (int err = Injected(LineCall::Configure)) return err;
  return inner_.Configure(baud);
}

int FaultInjectingLine::RaiseDtr() {
  if (int err = Injected(LineCall::RaiseDtr)) return err;
  return inner_.RaiseDtr();
}

int FaultInjectingLine::SetBreak() {
  if (int err = Injected(LineCall::SetBreak)) return err;
  return inner_.SetBreak();
}

int FaultInjectingLine::ClearBreak() {
  if (int err = Injected(LineCall::ClearBreak)) return err;
  return inner_.ClearBreak();
}

int FaultInjectingLine::SetTimeouts(const SerialTimeouts& timeouts) {
  if (int err = Injected(LineCall::SetTimeouts)) return err;
  return inner_.SetTimeouts(timeouts);
}

int FaultInjectingLine::Read(uint8_t* dst, uint32_t max, uint32_t& got) {
  got = 0;
  if (int err = Injected(LineCall::Read)) return err;
  // Ask for no more than the adapter delivers before it is pulled out.
  uint32_t ask = max;
  // With a limit of 10 and 8 bytes read, a request for 30 asks for 2. Once the limit is hit,
  // Injected fails later reads before this subtraction.
  if (hangUpAfter_) ask = std::min(max, *hangUpAfter_ - bytesRead_);
  int err = 0;
  if (ask > 0) err = inner_.Read(dst, ask, got);
  bytesRead_ += got;
  // The last bytes arrive together with EIO, so `got` can be above zero on failure. An error from
  // the wrapped line is returned first and leaves the hang-up to a later read; a read of zero
  // bytes never triggers it.
  if (err == 0 && hangUpAfter_ && bytesRead_ >= *hangUpAfter_ && max > 0) {
    hungUp_ = true;
    return EIO;
  }
  return err;
}

int FaultInjectingLine::Write(const uint8_t* src, uint32_t count, uint32_t& written) {
  written = 0;
  if (int err = Injected(LineCall::Write)) return err;
  return inner_.Write(src, count, written);
}

int FaultInjectingLine::Drain() {
  if (int err = Injected(LineCall::Drain)) return err;
  return inner_.Drain();
}

}  // namespace offaccel
