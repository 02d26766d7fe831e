#pragma once
#include <windows.h>

#include "platform/BoundedFlushBuf.h"

namespace offaccel {

// An output stream buffer over a standard handle of the automation mode: a
// console gets the UTF-8 text as UTF-16 (WriteConsoleW, whatever its code
// page), a pipe or file gets the UTF-8 bytes as they are. Text is handed on
// at every flush (the automation mode flushes each line); a pipe that takes
// nothing is waited for only within the bound, as on Linux.
class ConsoleStreamBuf : public BoundedFlushBuf {
 public:
  explicit ConsoleStreamBuf(HANDLE handle,
                            std::chrono::milliseconds maxWait = std::chrono::milliseconds(200));
  ~ConsoleStreamBuf() override;

 protected:
  std::size_t HandOn(std::string_view text, Deadline deadline) override;

 private:
  HANDLE handle_;
  bool console_ = false;
  bool pipe_ = false;
};

// The standard handle `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) as the
// automation mode finds it: the pipe or file it was started with, or else
// the console of the process that started it (attached once); null when
// there is neither.
HANDLE AutomationHandle(DWORD which);

}  // namespace offaccel
