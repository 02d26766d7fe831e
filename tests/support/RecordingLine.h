#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialLine.h"
#include "support/LineCall.h"

namespace offaccel {

// One call a RecordingLine took, with its arguments and its result.
struct RecordedCall {
  LineCall kind = LineCall::Open;
  int result = 0;
  std::string portName;           // Open
  unsigned flags = 0;             // Purge
  int32_t baud = 0;               // Configure; ReadRate: the rate reported
  SerialTimeouts timeouts;        // SetTimeouts
  uint32_t requested = 0;         // Read: max; Write: count
  std::vector<uint8_t> bytes;     // Read: delivered; Write: taken
  std::chrono::nanoseconds at{};  // the clock's Now() at the call, when a clock is given
};

// A fake port that records every call in order and plays a script:
// - each call succeeds unless FailCall scripted an error for its kind and
//   number (1-based, counted per kind), FailEvery one for every call of its
//   kind, or ThrowEvery an exception; a failed Open leaves it closed;
// - ReadRate reports the last configured rate unless SetReportedRate says
//   otherwise;
// - each Read delivers the echo of the bytes written since the previous Read
//   (when echo is on), then the front chunk queued by QueueRead, cut to the
//   requested count (the rest stays queued); nothing queued is a time-out
//   with no bytes.
// Break and DTR only leave their trace in the record, except that a break
// release may be scripted to take a while.
class RecordingLine : public SerialLine {
 public:
  explicit RecordingLine(Clock* clock = nullptr) : clock_(clock) {}

  // --- script ---------------------------------------------------------------
  void FailCall(LineCall kind, int callNumber, int err) { failures_[{kind, callNumber}] = err; }
  void FailEvery(LineCall kind, int err) { failEvery_[kind] = err; }
  // Every call of `kind` throws std::runtime_error(what), as a broken
  // driver's might.
  void ThrowEvery(LineCall kind, std::string what) { throwEvery_[kind] = std::move(what); }
  void SetReportedRate(int32_t baud) { reportedRate_ = baud; }
  void QueueRead(std::vector<uint8_t> chunk) { chunks_.push_back(std::move(chunk)); }
  void SetEcho(bool on) { echo_ = on; }
  // An adapter whose break release takes a while, as with some CH340
  // adapters: the time passes on the clock inside ClearBreak, before it
  // returns (needs a clock).
  void SetBreakReleaseTime(std::chrono::nanoseconds time) { breakReleaseTime_ = time; }

  // --- record ---------------------------------------------------------------
  const std::vector<RecordedCall>& Calls() const { return calls_; }
  std::vector<LineCall> Kinds() const;
  int Count(LineCall kind) const;
  // Every byte written, in order.
  std::vector<uint8_t> Written() const;
  void ClearRecord() { calls_.clear(); }

  // --- SerialLine -----------------------------------------------------------
  int Open(const std::string& portName) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  int Purge(unsigned flags) override;
  int ReadRate(int32_t& baud) override;
  int Configure(int32_t baud) override;
  int RaiseDtr() override;
  int SetBreak() override;
  int ClearBreak() override;
  int SetTimeouts(const SerialTimeouts& timeouts) override;
  int Read(uint8_t* dst, uint32_t max, uint32_t& got) override;
  int Write(const uint8_t* src, uint32_t count, uint32_t& written) override;
  int Drain() override { return Begin(LineCall::Drain).result; }
  AdapterIdentity Identify() override { return identity_; }
  void SetIdentity(AdapterIdentity identity) { identity_ = std::move(identity); }
  // Its reads never wait, so the check is only kept for tests to look at.
  void SetStopCheck(std::function<bool()> stopRequested) override {
    stopCheck_ = std::move(stopRequested);
  }
  const std::function<bool()>& StopCheck() const { return stopCheck_; }

  const SerialTimeouts& Timeouts() const { return timeouts_; }

 private:
  // Starts the record of a call and gives its scripted result.
  RecordedCall& Begin(LineCall kind);

  Clock* clock_;
  bool open_ = false;
  bool echo_ = false;
  std::chrono::nanoseconds breakReleaseTime_{0};
  int32_t configuredRate_ = 0;
  int32_t reportedRate_ = 0;
  SerialTimeouts timeouts_;
  std::vector<uint8_t> pendingEcho_;
  std::deque<std::vector<uint8_t>> chunks_;
  std::map<std::pair<LineCall, int>, int> failures_;
  std::map<LineCall, int> failEvery_;
  std::map<LineCall, std::string> throwEvery_;
  int counts_[kLineCallKinds] = {};
  std::vector<RecordedCall> calls_;
  std::function<bool()> stopCheck_;
  AdapterIdentity identity_;
};

}  // namespace offaccel
