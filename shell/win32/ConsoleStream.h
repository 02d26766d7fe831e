#pragma once
#include <windows.h>

#include <streambuf>
#include <string>

namespace offaccel {

// An output stream buffer over a standard handle of the automation mode: a
// console gets the UTF-8 text as UTF-16 (WriteConsoleW, whatever its code
// page), a pipe or file gets the UTF-8 bytes as they are. Text is handed on
// at every flush (the automation mode flushes each line).
class ConsoleStreamBuf : public std::streambuf {
 public:
  explicit ConsoleStreamBuf(HANDLE handle);
  ~ConsoleStreamBuf() override;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  HANDLE handle_;
  bool console_ = false;
  std::string pending_;
};

// The standard handle `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) as the
// automation mode finds it: the pipe or file it was started with, or else
// the console of the process that started it (attached once); null when
// there is neither.
HANDLE AutomationHandle(DWORD which);

}  // namespace offaccel
