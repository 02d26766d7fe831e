#pragma once
#include <chrono>
#include <functional>

namespace offaccel {

// Runs a blocking system call (`call`, which returns 0 or a GetLastError
// code) on a thread of its own and waits for it at most `bound`, so that a
// driver that never finishes cannot hold the caller. A call not over by then
// is asked to give up (`cancel`, run on the caller's thread), given a moment
// (0.1 s) to do so, and otherwise left to end on its thread; the result is
// then ERROR_TIMEOUT. Whatever `call` holds
// (a handle of its own, say) must be released by the call's closure, which
// is destroyed on whichever thread is the last to hold it. When no thread can
// be made, `call` is not run and the result is ERROR_NO_SYSTEM_RESOURCES.
int CallWithin(std::function<int()> call, const std::function<void()>& cancel,
               std::chrono::milliseconds bound);

}  // namespace offaccel
