#pragma once
#include <cstdint>
#include <functional>

namespace offaccel {

// One overlapped read or write on a port, as the system carries it out. The
// port's own time-outs end every transfer; the calls here only start it, wait
// for it, give it up and collect its end.
class OverlappedIo {
 public:
  virtual ~OverlappedIo() = default;
  // Starts the transfer of `count` bytes: 0 when it finished at once (`done`
  // set), ERROR_IO_PENDING while it runs, else the system's error code.
  virtual int Start(bool read, void* buffer, uint32_t count, uint32_t& done) = 0;
  // True when the transfer has ended within `milliseconds`.
  virtual bool WaitFor(uint32_t milliseconds) = 0;
  // Asks the system to give the transfer up (it then ends as aborted).
  virtual void Cancel() = 0;
  // Waits for the end: 0 or the system's error code; `done` holds the bytes
  // transferred so far either way.
  virtual int Finish(uint32_t& done) = 0;
};

// Runs one transfer to its end and judges how it ended. A transfer that ran
// out of its port time-out delivers the bytes so far and is no error (Windows
// reports it as success; wine as ERROR_TIMEOUT). A read given up because
// `stopRequested` said so delivers what came so far too (the abort it ends
// with is ours). Every other ending, an abort nobody here asked for
// included (an adapter pulled out mid-read), is the system's error code.
int RunOverlappedTransfer(OverlappedIo& io, bool read, void* buffer, uint32_t count,
                          uint32_t& transferred, const std::function<bool()>& stopRequested);

}  // namespace offaccel
