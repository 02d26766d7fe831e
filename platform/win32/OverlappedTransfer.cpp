/*
 * Starts one transfer and, once it is pending, collects its end through Finish on every path. Only
 * a read given a stopRequested callback is polled; other transfers go straight to Finish.
 */
#include "platform/win32/OverlappedTransfer.h"

#include <windows.h>

#include "platform/SerialLine.h"

namespace offaccel {

int RunOverlappedTransfer(OverlappedIo& io, bool read, void* buffer, uint32_t count,
                          uint32_t& transferred, const std::function<bool()>& stopRequested) {
  transferred = 0;
  if (count == 0) return 0;
  uint32_t done = 0;
  const int started = io.Start(read, buffer, count, done);
  if (started == 0) {
    transferred = done;
    return 0;
  }
  if (started != static_cast<int>(ERROR_IO_PENDING)) return started;
  bool cancelledByUs = false;
  if (read && stopRequested) {
    const auto period = static_cast<uint32_t>(kStopCheckPeriod.count());
    while (!io.WaitFor(period)) {
      if (stopRequested()) {
        io.Cancel();
        cancelledByUs = true;
        break;
      }
    }
  }
  // Needed after Cancel too: the system may use the buffer until the transfer has really ended.
  const int err = io.Finish(done);
  // Success may mean fewer than count bytes, even 0; callers must check transferred.
  if (err == 0 || err == static_cast<int>(ERROR_TIMEOUT) ||
      (cancelledByUs && err == static_cast<int>(ERROR_OPERATION_ABORTED))) {
    transferred = done;
    return 0;
  }
  return err;
}

}  // namespace offaccel
