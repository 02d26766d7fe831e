#include "sim/SimLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace offaccel {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Ten bit times: start bit, 8 data bits, stop bit.
nanoseconds CharacterTime(int32_t baud) {
  return nanoseconds(10 * 1'000'000'000LL / baud);
}

std::optional<nanoseconds> Earliest(std::optional<nanoseconds> a, std::optional<nanoseconds> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

SimLine::SimLine(Clock& clock, SimScenario scenario)
    : clock_(clock),
      scenario_(std::move(scenario)),
      ecu_(scenario_,
           [this](nanoseconds at, uint8_t value) { Arrive(at, value, SimByteOrigin::Ecu); }),
      byteTime_(CharacterTime(baud_)) {
  ecu_.SetByteTime(byteTime_);
}

void SimLine::CatchUp() {
  if (EcuListens()) ecu_.RunUntil(clock_.Now());
}

void SimLine::Arrive(nanoseconds at, uint8_t value, SimByteOrigin origin) {
  if (!open_ || !scenario_.adapterPresent) return;
  const SimReceivedByte byte{at, value, origin};
  const auto later = [](const SimReceivedByte& a, const SimReceivedByte& b) { return a.at < b.at; };
  rxQueue_.insert(std::upper_bound(rxQueue_.begin(), rxQueue_.end(), byte, later), byte);
  received_.insert(std::upper_bound(received_.begin(), received_.end(), byte, later), byte);
}

int SimLine::Open(const std::string& portName) {
  CatchUp();
  calls_.push_back("Open " + portName);
  if (!scenario_.portExists) return ENOENT;
  if (open_) return EBUSY;
  open_ = true;
  rxQueue_.clear();
  return 0;
}

void SimLine::Close() {
  CatchUp();
  calls_.push_back("Close");
  if (!open_) return;
  if (lineLow_) {  // closing the port releases a break still set
    lineLow_ = false;
    lineChanges_.push_back({clock_.Now(), false});
    if (EcuListens()) ecu_.LineHigh(clock_.Now());
  }
  open_ = false;
  rxQueue_.clear();
  // Bytes still under way never reach a closed port.
  const nanoseconds now = clock_.Now();
  std::erase_if(received_, [now](const SimReceivedByte& b) { return b.at > now; });
}

int SimLine::Purge(unsigned flags) {
  CatchUp();
  char text[32];
  std::snprintf(text, sizeof text, "Purge 0x%02X", flags);
  calls_.emplace_back(text);
  if (!open_) return EBADF;
  if (flags & purgeRxClear) {
    const nanoseconds now = clock_.Now();
    while (!rxQueue_.empty() && rxQueue_.front().at <= now) rxQueue_.pop_front();
  }
  // Written bytes leave a USB adapter within its latency: nothing to clear on the transmit side.
  return 0;
}

int SimLine::ReadRate(int32_t& baud) {
  if (!open_) return EBADF;
  baud = baud_;
  return 0;
}

int SimLine::Configure(int32_t baud) {
  CatchUp();
  calls_.push_back("Configure " + std::to_string(baud));
  if (!open_) return EBADF;
  if (baud <= 0) return EINVAL;
  baud_ = baud;
  byteTime_ = CharacterTime(baud);
  ecu_.SetByteTime(byteTime_);
  return 0;
}

int SimLine::RaiseDtr() {
  calls_.push_back("RaiseDtr");
  return open_ ? 0 : EBADF;
}

int SimLine::SetBreak() {
  CatchUp();
  if (!open_) return EBADF;
  if (lineLow_) return 0;
  lineLow_ = true;
  const nanoseconds now = clock_.Now();
  lineChanges_.push_back({now, true});
  if (EcuListens()) ecu_.LineLow(now);
  return 0;
}

int SimLine::ClearBreak() {
  CatchUp();
  if (!open_) return EBADF;
  if (!lineLow_) return 0;
  lineLow_ = false;
  const nanoseconds now = clock_.Now();
  lineChanges_.push_back({now, false});
  Arrive(now, 0x00, SimByteOrigin::Break);  // the receiver sees the long low as a 0x00 byte
  if (EcuListens()) ecu_.LineHigh(now);
  return 0;
}

int SimLine::SetTimeouts(const SerialTimeouts& t) {
  char text[80];
  std::snprintf(text, sizeof text, "Timeouts %u/%u/%u/%u/%u", t.ReadIntervalTimeout,
                t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant);
  calls_.emplace_back(text);
  if (!open_) return EBADF;
  timeouts_ = t;
  return 0;
}

int SimLine::Read(uint8_t* dst, uint32_t max, uint32_t& got) {
  got = 0;
  if (!open_) {
    calls_.push_back("Read " + std::to_string(max) + " -> closed");
    return EBADF;
  }
  CatchUp();
  const nanoseconds begin = clock_.Now();
  const uint32_t limit =
      scenario_.maxBytesPerRead != 0 ? std::min(max, scenario_.maxBytesPerRead) : max;
  std::optional<nanoseconds> totalDeadline;
  const uint64_t totalMs =
      uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * max + timeouts_.ReadTotalTimeoutConstant;
  if (totalMs != 0) totalDeadline = begin + milliseconds(totalMs);
  nanoseconds lastArrival = begin;

  while (got < limit) {
    const nanoseconds now = clock_.Now();
    while (got < limit && !rxQueue_.empty() && rxQueue_.front().at <= now) {
      dst[got++] = rxQueue_.front().value;
      lastArrival = std::max(rxQueue_.front().at, begin);
      rxQueue_.pop_front();
    }
    if (got == limit) break;
    std::optional<nanoseconds> intervalDeadline;
    if (got > 0 && timeouts_.ReadIntervalTimeout != 0) {
      intervalDeadline = lastArrival + milliseconds(timeouts_.ReadIntervalTimeout);
    }
    if ((intervalDeadline && now >= *intervalDeadline) ||
        (totalDeadline && now >= *totalDeadline)) {
      break;
    }
    std::optional<nanoseconds> next = Earliest(intervalDeadline, totalDeadline);
    if (!rxQueue_.empty()) next = Earliest(next, rxQueue_.front().at);
    if (EcuListens()) next = Earliest(next, ecu_.NextEventTime());
    // No time-out set and nothing more to come: a real port would block for good.
    if (!next) break;
    // A stop request ends the read as a time-out would, with what came.
    if (stopRequested_) {
      if (stopRequested_()) break;
      next = Earliest(next, now + kStopCheckPeriod);
    }
    clock_.WaitUntil(*next);
    CatchUp();
  }
  calls_.push_back("Read " + std::to_string(max) + " -> " + std::to_string(got));
  return 0;
}

void SimLine::SetStopCheck(std::function<bool()> stopRequested) {
  stopRequested_ = std::move(stopRequested);
}

int SimLine::Write(const uint8_t* src, uint32_t count, uint32_t& written) {
  written = 0;
  CatchUp();
  if (!open_) return EBADF;
  const nanoseconds now = clock_.Now();
  // The adapter buffers the write; its first start bit goes out after the latency.
  nanoseconds start = std::max(now + scenario_.txLatency, lineFree_);
  for (uint32_t i = 0; i < count; ++i) {
    const nanoseconds end = start + byteTime_;
    written_.push_back({start, src[i]});
    Arrive(end, src[i], SimByteOrigin::Echo);
    if (EcuListens()) ecu_.TesterByte(src[i], start, end);
    start = end;
  }
  lineFree_ = std::max(lineFree_, start);
  written = count;
  return 0;
}

}  // namespace offaccel
