#pragma once
#include <chrono>
#include <streambuf>
#include <string>
#include <string_view>

namespace offaccel {

// An output stream buffer for the automation mode's standard output and
// error that never holds the module: text is handed on at every flush, which
// waits at most `maxWait` for a sink that takes nothing (a full pipe nobody
// reads, a terminal on hold) and drops what does not fit by then. Once text
// was dropped, later flushes do not wait until the sink takes text again, so
// a stop request is acted on at once. The system's writer is the subclass;
// its destructor calls sync() so that the last text is handed on too.
class BoundedFlushBuf : public std::streambuf {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  BoundedFlushBuf(const BoundedFlushBuf&) = delete;
  BoundedFlushBuf& operator=(const BoundedFlushBuf&) = delete;

  // Bytes dropped so far because the sink took no more in time.
  std::size_t Dropped() const { return dropped_; }

 protected:
  explicit BoundedFlushBuf(std::chrono::milliseconds maxWait);

  // Hands on as much of `text` as the sink takes by `deadline` (which may
  // have passed already: then only what it takes without waiting); returns
  // the bytes taken. A sink that failed for good counts as taking nothing.
  virtual std::size_t HandOn(std::string_view text, Deadline deadline) = 0;

  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::chrono::milliseconds maxWait_;
  std::string pending_;
  bool stalled_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace offaccel
