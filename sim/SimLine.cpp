#include "sim/SimLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace offaccel {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// `bits` bit times at `baud` bit/s (a chip's rate need not be whole).
nanoseconds BitsTime(int64_t bits, double baud) {
  return nanoseconds(static_cast<int64_t>(static_cast<double>(bits) * 1e9 / baud));
}

// Ten bit times: start bit, 8 data bits, stop bit.
nanoseconds CharacterTime(double baud) {
  return BitsTime(10, baud);
}

// A UART reads a character correctly when the two rates agree within this.
bool SameRate(double a, double b) {
  return std::abs(a - b) * 50 <= b;  // 2 %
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
           [this](nanoseconds at, uint8_t value) {
             Arrive(at, value, SimByteOrigin::Ecu,
                    ecuBaud_ != 0 ? static_cast<double>(ecuBaud_) : baud_);
           }),
      byteTime_(CharacterTime(baud_)) {
  ecu_.SetByteTime(byteTime_);
}

void SimLine::CatchUp() {
  const nanoseconds now = clock_.Now();
  if (fakeBreakEnd_ && *fakeBreakEnd_ <= now) RaiseLine(*fakeBreakEnd_);
  SendQueued(now);
  if (EcuListens()) ecu_.RunUntil(now);
}

void SimLine::SendQueued(nanoseconds until) {
  while (!tx_.empty() && tx_.front().end <= until) {
    const TxByte byte = tx_.front();
    tx_.pop_front();
    lineFree_ = byte.end;
    Transmit(byte);
  }
}

std::array<nanoseconds, 11> SimLine::BitEdges(nanoseconds start) const {
  std::array<nanoseconds, 11> edges{};
  edges[0] = start;
  // Bits at one rate are counted from where that rate began, so that a whole
  // byte lasts exactly ten bit times.
  nanoseconds since = start;
  std::size_t sinceBit = 0;
  double rate = RateAt(start);
  for (std::size_t k = 1; k < edges.size(); ++k) {
    if (const double now = RateAt(edges[k - 1]); now != rate) {
      rate = now;
      since = edges[k - 1];
      sinceBit = k - 1;
    }
    edges[k] = since + BitsTime(static_cast<int64_t>(k - sinceBit), rate);
  }
  return edges;
}

void SimLine::Reproject() {
  nanoseconds free = lineFree_;
  for (TxByte& byte : tx_) {
    byte.start = std::max(byte.notBefore, free);
    byte.end = BitEdges(byte.start).back();
    written_[byte.writtenIndex].at = byte.start;
    free = byte.end;
  }
}

nanoseconds SimLine::LineFree() const {
  return tx_.empty() ? lineFree_ : tx_.back().end;
}

void SimLine::Transmit(const TxByte& byte) {
  const std::array<nanoseconds, 11> edges = BitEdges(byte.start);
  const double rate = RateAt(byte.start);
  const bool whole = std::all_of(edges.begin(), edges.end() - 1,
                                 [&](nanoseconds at) { return RateAt(at) == rate; });
  if (scenario_.commandAdapter) {
    // It answers only what it understood, at its own rate, after it.
    if (whole && SameRate(rate, SimCommandAdapter::kBaud)) {
      nanoseconds at = byte.end + milliseconds(1);
      for (uint8_t reply : commandAdapter_.Receive(byte.value)) {
        at += CharacterTime(SimCommandAdapter::kBaud);
        Arrive(at, reply, SimByteOrigin::CommandAdapter, SimCommandAdapter::kBaud);
      }
    }
    return;
  }
  // A byte cut by a rate change reads as its long low: 0x00.
  EchoOf(byte, whole ? rate : 0);
  if (!EcuListens()) return;
  if (whole && SameRate(rate, ecuBaud_ != 0 ? static_cast<double>(ecuBaud_) : rate)) {
    ecu_.TesterByte(byte.value, byte.start, byte.end);
  } else {
    ByteAsLevels(byte.value, edges);
  }
}

void SimLine::EchoOf(const TxByte& byte, int32_t baud) {
  const std::size_t inWrite = byte.writtenIndex - byte.writeFirst;
  switch (scenario_.echo) {
    case SimScenario::Echo::Exact:
      break;
    case SimScenario::Echo::Partial:
      if (inWrite % 2 == 1) return;
      break;
    case SimScenario::Echo::Wrong:
      Arrive(byte.end, static_cast<uint8_t>(byte.value ^ 0x01), SimByteOrigin::Echo, baud);
      return;
    case SimScenario::Echo::Doubled:
      Arrive(byte.end, byte.value, SimByteOrigin::Echo, baud);
      if (!byte.lastOfWrite) return;
      // The whole write once more, a character time apart, ahead of any answer.
      for (std::size_t k = byte.writeFirst; k <= byte.writtenIndex; ++k) {
        Arrive(byte.end + byteTime_ * static_cast<int64_t>(k - byte.writeFirst + 1),
               written_[k].value, SimByteOrigin::Echo, baud);
      }
      return;
  }
  Arrive(byte.end, byte.value, SimByteOrigin::Echo, baud);
}

void SimLine::RaiseLine(nanoseconds at) {
  fakeBreakEnd_.reset();
  if (!lineLow_) return;
  lineLow_ = false;
  lineChanges_.push_back({at, false});
  // The receiver sees the long low as a 0x00 byte, as a rule.
  for (int k = 0; k < scenario_.pulseBytes; ++k) Arrive(at, 0x00, SimByteOrigin::Break, 0);
  if (EcuListens()) ecu_.LineHigh(at);
}

void SimLine::Arrive(nanoseconds at, uint8_t value, SimByteOrigin origin, double baud) {
  if (!open_ || !scenario_.adapterPresent) return;
  SimReceivedByte byte{at, value, origin, baud, at};
  if (const nanoseconds batch = receiveLatency_; batch.count() > 0) {
    byte.readableAt = (at + batch - nanoseconds(1)) / batch * batch;
  }
  const auto later = [](const SimReceivedByte& a, const SimReceivedByte& b) { return a.at < b.at; };
  rxQueue_.insert(std::upper_bound(rxQueue_.begin(), rxQueue_.end(), byte, later), byte);
  received_.insert(std::upper_bound(received_.begin(), received_.end(), byte, later), byte);
}

double SimLine::RateAt(nanoseconds at) const {
  double rate = rates_.empty() ? baud_ : rates_.front().second;
  for (const auto& [since, baud] : rates_) {
    if (since > at) break;
    rate = baud;
  }
  return rate;
}

uint8_t SimLine::ValueAsRead(const SimReceivedByte& byte) const {
  if (byte.baud == 0) return 0x00;
  const double reader = RateAt(byte.at);
  if (SameRate(reader, byte.baud)) return byte.value;
  // Slower than the reader: its start bit alone fills a whole character.
  if (byte.baud < reader) return 0x00;
  // Faster: the reader samples a few of its bits, whatever they were.
  return static_cast<uint8_t>(0xF0 | (byte.value >> 4));
}

void SimLine::ByteAsLevels(uint8_t value, const std::array<nanoseconds, 11>& edges) {
  // Start bit, eight data bits least significant first, stop bit.
  bool low = false;
  for (int k = 0; k < 10; ++k) {
    const bool bitLow = k == 0 || (k <= 8 && ((value >> (k - 1)) & 1) == 0);
    if (bitLow != low) {
      low = bitLow;
      // What the ECU had to do before this edge comes first.
      ecu_.RunUntil(edges[k]);
      if (low)
        ecu_.LineLow(edges[k]);
      else
        ecu_.LineHigh(edges[k]);
    }
  }
}

int SimLine::Open(const std::string& portName) {
  CatchUp();
  calls_.push_back("Open " + portName);
  if (!scenario_.portExists) return ENOENT;
  if (open_) return EBUSY;
  open_ = true;
  rxQueue_.clear();
  latencyTimerMs_ = scenario_.identity.latencyTimerMs;
  receiveLatency_ = scenario_.receiveLatency;
  return 0;
}

void SimLine::Close() {
  CatchUp();
  calls_.push_back("Close");
  if (!open_) return;
  // Bytes the adapter already has still go out, at the rate it runs at.
  SendQueued(nanoseconds::max());
  if (lineLow_) {  // closing the port releases a break still set
    lineLow_ = false;
    lineChanges_.push_back({clock_.Now(), false});
    if (EcuListens()) ecu_.LineHigh(clock_.Now());
  }
  fakeBreakEnd_.reset();
  fakeBreakCallEnd_.reset();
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
    // Bytes still held in the adapter are not the driver's to drop.
    const nanoseconds now = clock_.Now();
    while (!rxQueue_.empty() && rxQueue_.front().readableAt <= now) rxQueue_.pop_front();
  }
  // Written bytes leave a USB adapter within its latency: nothing to clear on the transmit side.
  return 0;
}

int32_t SimLine::ReadBackRate() const {
  return scenario_.driver.readsBackAsked ? askedBaud_ : static_cast<int32_t>(std::lround(baud_));
}

int SimLine::ReadRate(int32_t& baud) {
  if (!open_) return EBADF;
  baud = ReadBackRate();
  return 0;
}

void SimLine::RequestLowLatency() {
  if (!scenario_.driver.lowLatencyLowersTimer || !latencyTimerMs_ || *latencyTimerMs_ <= 1) return;
  // The driver writes 1 ms to the chip; the attribute reads 1 until the port
  // closes, when the driver writes the old value back.
  latencyTimerMs_ = 1;
  receiveLatency_ = milliseconds(1);
}

int SimLine::Configure(int32_t baud) {
  CatchUp();
  calls_.push_back("Configure " + std::to_string(baud));
  if (!open_) return EBADF;
  if (baud <= 0) return EINVAL;
  const auto taken = scenario_.rateTable.find(baud);
  askedBaud_ = baud;
  baud_ = taken != scenario_.rateTable.end() ? taken->second : baud;
  // The chip takes the new rate at once, also for a byte it is sending.
  rates_.emplace_back(clock_.Now(), baud_);
  byteTime_ = CharacterTime(baud_);
  if (ecuBaud_ == 0) {
    ecuBaud_ = scenario_.ecuBaud != 0 ? scenario_.ecuBaud : baud;
    ecu_.SetByteTime(CharacterTime(ecuBaud_));
  }
  Reproject();
  RequestLowLatency();
  return 0;
}

int SimLine::RaiseDtr() {
  calls_.push_back("RaiseDtr");
  return open_ ? 0 : EBADF;
}

int SimLine::BreakCall(bool low) {
  CatchUp();
  if (!open_) return EBADF;
  const SimDriver& driver = scenario_.driver;
  if (driver.breakCallError != 0) return driver.breakCallError;
  if (!low && fakeBreakCallEnd_) {
    // The driver waits until its NUL has gone out whole, with a bit of
    // margin, before it puts the rate back; the call returns then.
    if (*fakeBreakCallEnd_ > clock_.Now()) clock_.WaitUntil(*fakeBreakCallEnd_);
    fakeBreakCallEnd_.reset();
    CatchUp();
    return 0;
  }
  nanoseconds callTime = driver.breakCall;
  if (!low && lineLow_ && !breakCleared_) {
    breakCleared_ = true;
    callTime += driver.firstClearCallExtra;
  }
  const nanoseconds changeAt = clock_.Now() + callTime;
  if (callTime.count() > 0) {
    clock_.WaitUntil(changeAt);
    CatchUp();
  }
  if (!driver.breakReachesLine || scenario_.commandAdapter) return 0;
  if (!low) {
    if (lineLow_) RaiseLine(changeAt);
    return 0;
  }
  // Each set call of a faked break sends a NUL: 9 bits low, then its stop
  // bit and one bit of margin before a clear call may return.
  if (scenario_.fakeBreak.count() > 0) fakeBreakCallEnd_ = changeAt + scenario_.fakeBreak * 11 / 9;
  if (lineLow_) return 0;
  lineLow_ = true;
  lineChanges_.push_back({changeAt, true});
  if (EcuListens()) ecu_.LineLow(changeAt);
  if (scenario_.fakeBreak.count() > 0) fakeBreakEnd_ = changeAt + scenario_.fakeBreak;
  return 0;
}

int SimLine::SetBreak() {
  return BreakCall(true);
}

int SimLine::ClearBreak() {
  return BreakCall(false);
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
    while (got < limit && !rxQueue_.empty() && rxQueue_.front().readableAt <= now) {
      dst[got++] = ValueAsRead(rxQueue_.front());
      lastArrival = std::max(rxQueue_.front().readableAt, begin);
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
    if (!rxQueue_.empty()) next = Earliest(next, rxQueue_.front().readableAt);
    if (EcuListens()) next = Earliest(next, ecu_.NextEventTime());
    if (fakeBreakEnd_) next = Earliest(next, *fakeBreakEnd_);
    if (!tx_.empty()) next = Earliest(next, tx_.front().end);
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
  // The adapter buffers the write; its first start bit goes out after the
  // latency, each byte at the rate in force while it goes out.
  const std::size_t first = written_.size();
  for (uint32_t i = 0; i < count; ++i) {
    tx_.push_back(
        {src[i], now + scenario_.txLatency, {}, {}, written_.size(), first, i + 1 == count});
    written_.push_back({now, src[i]});
  }
  lastWrite_ = now;
  Reproject();
  written = count;
  return 0;
}

nanoseconds SimLine::DrainEnd(nanoseconds now) const {
  // A USB write completes within a frame; the chip then holds the bytes.
  const nanoseconds handedOver =
      std::max(now, lastWrite_ + std::min<nanoseconds>(scenario_.txLatency, milliseconds(1)));
  switch (scenario_.driver.drain) {
    case SimDrain::LineFree:
      return std::max(now, LineFree());
    case SimDrain::AtOnce:
      return now;
    case SimDrain::HandedToChip:
      return handedOver;
    case SimDrain::PolledTransmitter: {
      // 10 bit times in whole jiffies, at least one.
      const milliseconds period =
          std::max(milliseconds(1), milliseconds(10 * 1000 / std::max(1, ReadBackRate())));
      nanoseconds asked = handedOver;
      while (asked < LineFree()) asked += period;
      return asked;
    }
  }
  return now;
}

int SimLine::Drain() {
  CatchUp();
  calls_.emplace_back("Drain");
  if (!open_) return EBADF;
  const nanoseconds end = DrainEnd(clock_.Now());
  if (end > clock_.Now()) clock_.WaitUntil(end);
  CatchUp();
  return 0;
}

AdapterIdentity SimLine::Identify() {
  if (!open_) return {};
  AdapterIdentity identity = scenario_.identity;
  identity.latencyTimerMs = latencyTimerMs_;
  return identity;
}

}  // namespace offaccel
