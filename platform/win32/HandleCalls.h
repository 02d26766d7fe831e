#pragma once
#include <windows.h>

#include <string>

namespace offaccel {

// The calling thread's last error, never 0: a failure always has a code.
int LastError();

// Writes all of `bytes` to a file or pipe handle, a piece of at most 1 MiB at
// a time: 0, or the error of the write that failed (a write that takes
// nothing counts as failed, as it would take nothing again).
int WriteAll(HANDLE h, const std::string& bytes);

}  // namespace offaccel
