#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialLine.h"
#include "sim/SimCommandAdapter.h"
#include "sim/SimEcu.h"
#include "sim/SimScenario.h"

namespace offaccel {

// A byte on the line with a time: for a written byte the time its start bit
// went out, for a received byte the time its last bit had passed.
struct SimTimedByte {
  std::chrono::nanoseconds at;
  uint8_t value;
  friend bool operator==(const SimTimedByte&, const SimTimedByte&) = default;
};

// Where a byte that reached the tester's receiver came from.
enum class SimByteOrigin { Echo, Break, Ecu, CommandAdapter };

struct SimReceivedByte {
  std::chrono::nanoseconds at;
  uint8_t value;  // as sent; the reader may see another value at another rate
  SimByteOrigin origin;
  double baud = 0;  // the rate it was sent at; 0: a break, which reads as 0x00 at any rate
  std::chrono::nanoseconds readableAt{};  // when the reader can have it (adapter latency)
};

// A change of the line level that the tester caused (break set or cleared).
struct SimLineChange {
  std::chrono::nanoseconds at;
  bool low;
  friend bool operator==(const SimLineChange&, const SimLineChange&) = default;
};

// A K-Line adapter with an ECU behind it, at the level of line levels and
// bytes with their times. It learns time only from `clock`, so it runs the
// same on the virtual clock (tests) and on the real one (demo mode). It
// records what the tester did and what came back, for tests to inspect.
class SimLine : public SerialLine {
 public:
  SimLine(Clock& clock, SimScenario scenario);
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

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
  int Drain() override;
  AdapterIdentity Identify() override;
  void SetStopCheck(std::function<bool()> stopRequested) override;

  // Every change of the line level, in order.
  const std::vector<SimLineChange>& LineChanges() const { return lineChanges_; }
  // Every byte the tester wrote, at the time its start bit reaches the line
  // (for a byte still queued, as far as the rates so far tell).
  const std::vector<SimTimedByte>& Written() const { return written_; }
  // Every byte that reached the tester's receiver while the port was open,
  // at its arrival time, whether later read, purged or not.
  const std::vector<SimReceivedByte>& Received() const { return received_; }
  // Every rate the chip made, in bit/s, with the time it took it.
  const std::vector<std::pair<std::chrono::nanoseconds, double>>& RateChanges() const {
    return rates_;
  }
  // The calls made on the port in order, e.g. "Open SIM", "Purge 0x0A",
  // "Configure 10400", "Timeouts 200/15/100/5/0", "Read 30 -> 13".
  const std::vector<std::string>& Calls() const { return calls_; }
  const SerialTimeouts& Timeouts() const { return timeouts_; }
  std::chrono::nanoseconds ByteTime() const { return byteTime_; }
  // When the last byte written will have left the line (and its echo reached
  // the adapter's receiver), as far as the rates so far tell.
  std::chrono::nanoseconds LineFree() const;
  const SimEcu& Ecu() const { return ecu_; }
  const SimScenario& Scenario() const { return scenario_; }

 private:
  // A byte the tester wrote that is not yet over on the line. Its times are
  // projected from the rates known so far; a rate change moves them.
  struct TxByte {
    uint8_t value;
    std::chrono::nanoseconds notBefore;  // the write call plus the adapter's latency
    std::chrono::nanoseconds start;
    std::chrono::nanoseconds end;
    std::size_t writtenIndex;  // its record in written_
    std::size_t writeFirst;    // the record of the first byte of its write
    bool lastOfWrite;
  };
  // The adapter's echo of a byte that is over on the line.
  void EchoOf(const TxByte& byte, int32_t baud);

  // Lets the line and the ECU do everything due up to now.
  void CatchUp();
  // The start and end of every byte still under way, from the rates so far.
  void Reproject();
  // The eleven edges of the bits of a byte starting at `start` (start bit
  // first, the end of the stop bit last): each bit lasts one bit time at the
  // rate in force when it begins, so a rate change cuts a byte under way.
  std::array<std::chrono::nanoseconds, 11> BitEdges(std::chrono::nanoseconds start) const;
  // A byte whose stop bit is over: its echo, and what the ECU makes of it.
  void Transmit(const TxByte& byte);
  // Transmits the queued bytes that are over by `until`.
  void SendQueued(std::chrono::nanoseconds until);
  // When a Drain called now returns, as the driver serves it.
  std::chrono::nanoseconds DrainEnd(std::chrono::nanoseconds now) const;
  // A break call: lasts the driver's time, then changes the line (if it reaches it).
  int BreakCall(bool low);
  void Arrive(std::chrono::nanoseconds at, uint8_t value, SimByteOrigin origin, double baud);
  bool EcuListens() const {
    return scenario_.adapterPresent && scenario_.ecuPresent && !scenario_.commandAdapter;
  }
  // The line rises at the end of a break the chip fakes.
  void RaiseLine(std::chrono::nanoseconds at);
  // A byte the tester sent at a rate the ECU does not run at, or cut by a
  // rate change: the ECU sees only its line levels.
  void ByteAsLevels(uint8_t value, const std::array<std::chrono::nanoseconds, 11>& edges);
  // The rate the tester's receiver ran at, at a time.
  double RateAt(std::chrono::nanoseconds at) const;
  // The rate the driver reports (and paces its own polls by).
  int32_t ReadBackRate() const;
  // The port's low-latency request, made with each rate.
  void RequestLowLatency();
  // What the reader makes of a received byte at the rate it then runs at.
  uint8_t ValueAsRead(const SimReceivedByte& byte) const;

  Clock& clock_;
  SimScenario scenario_;
  SimEcu ecu_;
  bool open_ = false;
  bool lineLow_ = false;
  bool breakCleared_ = false;  // a clear call has ended a break before
  double baud_ = 10400;        // the rate the chip makes
  int32_t askedBaud_ = 10400;  // the rate the tester last asked for
  int32_t ecuBaud_ = 0;        // 0 until the first configuration
  std::vector<std::pair<std::chrono::nanoseconds, double>> rates_;  // every change, in order
  // The chip's latency timer while the port is open: the scenario's, until
  // the driver lowers it.
  std::optional<int> latencyTimerMs_;
  std::chrono::nanoseconds receiveLatency_{};
  std::optional<std::chrono::nanoseconds> fakeBreakEnd_;
  // Until when the clear call of a faked break waits.
  std::optional<std::chrono::nanoseconds> fakeBreakCallEnd_;
  SimCommandAdapter commandAdapter_;
  std::chrono::nanoseconds byteTime_;
  SerialTimeouts timeouts_;
  std::deque<TxByte> tx_;                // written, not yet over on the line
  std::chrono::nanoseconds lineFree_{};  // when the last byte over on the line ended
  std::chrono::nanoseconds lastWrite_{};
  std::deque<SimReceivedByte> rxQueue_;  // ordered by arrival
  std::function<bool()> stopRequested_;

  std::vector<SimLineChange> lineChanges_;
  std::vector<SimTimedByte> written_;
  std::vector<SimReceivedByte> received_;
  std::vector<std::string> calls_;
};

}  // namespace offaccel
