/*
 * Plays a scripted serial port and logs what was asked of it. Port operations go through Begin,
 * which appends a record and settles the scripted result; the operation then adds its own
 * arguments. The open flag, configured rate, time-outs and echo change only when that result is 0,
 * except in Close, which ignores it. With echo on, written bytes wait in pendingEcho_ until a Read
 * takes them or a purge or Close drops them.
 */
#include "support/RecordingLine.h"

#include <algorithm>
#include <stdexcept>

namespace offaccel {

std::vector<LineCall> RecordingLine::Kinds() const {
  std::vector<LineCall> kinds;
  for (const RecordedCall& call : calls_) kinds.push_back(call.kind);
  return kinds;
}

int RecordingLine::Count(LineCall kind) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [kind](const RecordedCall& c) { return c.kind == kind; }));
}

std::vector<uint8_t> RecordingLine::Written() const {
  std::vector<uint8_t> all;
  for (const RecordedCall& call : calls_)
    if (call.kind == LineCall::Write) all.insert(all.end(), call.bytes.begin(), call.bytes.end());
  return all;
}

// The returned reference points into calls_, so it holds only until the next Begin or ClearRecord.
// Call numbers run on after ClearRecord, since counts_ is separate from the record.
RecordedCall& RecordingLine::Begin(LineCall kind) {
  const int number = ++counts_[static_cast<int>(kind)];
  RecordedCall& call = calls_.emplace_back();
  call.kind = kind;
  if (clock_) call.at = clock_->Now();
  // The call is already counted and recorded here, so one that throws still shows up in Calls(),
  // with result 0.
  if (auto thrown = throwEvery_.find(kind); thrown != throwEvery_.end())
    throw std::runtime_error(thrown->second);
  // A numbered failure wins over FailEvery: with FailCall(Read, 2, 5) and FailEvery(Read, 9), the
  // reads return 9, 5, 9.
  if (auto it = failures_.find({kind, number}); it != failures_.end())
    call.result = it->second;
  else if (auto every = failEvery_.find(kind); every != failEvery_.end())
    call.result = every->second;
  return call;
}

int RecordingLine::Open(const std::string& portName) {
  RecordedCall& call = Begin(LineCall::Open);
  call.portName = portName;
  if (call.result == 0) open_ = true;
  return call.result;
}

void RecordingLine::Close() {
  Begin(LineCall::Close);
  open_ = false;
  pendingEcho_.clear();
}

int RecordingLine::Purge(unsigned flags) {
  RecordedCall& call = Begin(LineCall::Purge);
  call.flags = flags;
  // Queued chunks survive a purge; only the echo goes.
  if (call.result == 0 && (flags & purgeRxClear)) pendingEcho_.clear();
  return call.result;
}

int RecordingLine::ReadRate(int32_t& baud) {
  RecordedCall& call = Begin(LineCall::ReadRate);
  if (call.result != 0) return call.result;
  baud = reportedRate_ != 0 ? reportedRate_ : configuredRate_;
  call.baud = baud;
  return 0;
}

int RecordingLine::Configure(int32_t baud) {
  RecordedCall& call = Begin(LineCall::Configure);
  call.baud = baud;
  if (call.result == 0) configuredRate_ = baud;
  return call.result;
}

int RecordingLine::RaiseDtr() {
  return Begin(LineCall::RaiseDtr).result;
}
int RecordingLine::SetBreak() {
  return Begin(LineCall::SetBreak).result;
}
int RecordingLine::ClearBreak() {
  // Waiting before Begin makes the recorded time the end of the release, not its start.
  if (clock_ && breakReleaseTime_.count() > 0) clock_->WaitUntil(clock_->Now() + breakReleaseTime_);
  return Begin(LineCall::ClearBreak).result;
}

int RecordingLine::SetTimeouts(const SerialTimeouts& timeouts) {
  RecordedCall& call = Begin(LineCall::SetTimeouts);
  call.timeouts = timeouts;
  if (call.result == 0) timeouts_ = timeouts;
  return call.result;
}

int RecordingLine::Read(uint8_t* dst, uint32_t max, uint32_t& got) {
  RecordedCall& call = Begin(LineCall::Read);
  call.requested = max;
  got = 0;
  if (call.result != 0) return call.result;
  std::vector<uint8_t> bytes;
  bytes.swap(pendingEcho_);
  // An empty chunk is used up too, so queueing one scripts a single time-out between two
  // deliveries.
  if (!chunks_.empty()) {
    bytes.insert(bytes.end(), chunks_.front().begin(), chunks_.front().end());
    chunks_.pop_front();
  }
  // With 3 echoed bytes, a 5-byte chunk and max 4, this read delivers 4 and the other 4 become the
  // new front chunk.
  if (bytes.size() > max) {
    // What does not fit stays for the next read.
    chunks_.emplace_front(bytes.begin() + max, bytes.end());
    bytes.resize(max);
  }
  std::copy(bytes.begin(), bytes.end(), dst);
  got = static_cast<uint32_t>(bytes.size());
  call.bytes = std::move(bytes);
  return 0;
}

int RecordingLine::Write(const uint8_t* src, uint32_t count, uint32_t& written) {
  RecordedCall& call = Begin(LineCall::Write);
  call.requested = count;
  written = 0;
  // A failed write records only its requested count, so Written() leaves its bytes out.
  if (call.result != 0) return call.result;
  call.bytes.assign(src, src + count);
  if (echo_) pendingEcho_.insert(pendingEcho_.end(), src, src + count);
  written = count;
  return 0;
}

}  // namespace offaccel
