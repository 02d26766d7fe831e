#pragma once
#include <chrono>
#include <streambuf>
#include <string>
#include <string_view>

namespace offaccel {

// An output stream buffer for the automation mode's standard output and
// error that never holds the module and loses no line while the reader keeps
// reading. Each flush hands on what the sink takes; what it does not take
// yet (a pipe whose reader is busy, a console held by a mouse selection) is
// held, up to a bound, and handed on at later flushes as the sink drains.
// Waiting for the sink is bounded twice: a flush waits at most `maxWait`,
// and only while the sink is not behind already, and the whole run waits at
// most `overallWait` in all, the last text included (Drain). Lines beyond
// the held bound, lines still held when the overall bound is spent, and
// everything once the sink failed for good are dropped and counted.
// The system's writer is the subclass; its destructor calls Drain().
class BoundedFlushBuf : public std::streambuf {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // The most text held for a sink that is behind, in bytes.
  static constexpr std::size_t kHeldMax = 256 * 1024;
  // The most the whole run waits for its reader.
  static constexpr std::chrono::milliseconds kOverallWait{10'000};

  BoundedFlushBuf(const BoundedFlushBuf&) = delete;
  BoundedFlushBuf& operator=(const BoundedFlushBuf&) = delete;

  // Bytes (in the sink's form) and lines dropped so far.
  std::size_t Dropped() const { return dropped_; }
  std::size_t DroppedLines() const { return droppedLines_; }
  // The sink refused text for good (no room on the device, a reader that
  // went away); flushes then fail, so the stream reports the write error.
  bool Failed() const { return failed_; }

  // Hands on everything held, waiting at most what is left of the overall
  // bound, or after a stop at most one flush's wait (a stop ends the module
  // at once); what the sink has not taken by then is dropped.
  void Drain(bool stopped = false);

 protected:
  explicit BoundedFlushBuf(std::chrono::milliseconds maxWait,
                           std::chrono::milliseconds overallWait = kOverallWait,
                           std::size_t heldMax = kHeldMax);

  // The text as the sink takes it (its code page); UTF-8 as it is by default.
  virtual std::string SinkBytes(std::string_view text) { return std::string(text); }
  // Hands on as much of `bytes` as the sink takes by `deadline` (which may
  // have passed already: then only what it takes without waiting); returns
  // the bytes taken. Calls SinkFailed() when the sink fails for good.
  virtual std::size_t HandOn(std::string_view bytes, Deadline deadline) = 0;
  void SinkFailed() { failed_ = true; }

  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Hands on what is held, waiting at most `wait` (and never beyond the
  // overall bound).
  void HandOnHeld(std::chrono::steady_clock::duration wait);
  void Drop(std::string_view bytes);

  std::chrono::milliseconds maxWait_;
  std::chrono::steady_clock::duration waitLeft_;  // of the overall bound
  std::size_t heldMax_;
  std::string pending_;  // written since the last flush
  std::string held_;     // flushed, in the sink's form, not yet taken
  bool failed_ = false;
  std::size_t dropped_ = 0;
  std::size_t droppedLines_ = 0;
};

// The end of a run's output: drains standard output, then says on standard
// error, once, that standard output failed ("write error") or how many
// lines of both were dropped, and drains that.
void FinishOutput(BoundedFlushBuf& out, BoundedFlushBuf& err, bool stopped);

}  // namespace offaccel
