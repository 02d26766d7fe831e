#pragma once
// The read rules every SerialLine keeps, whatever is behind it: one typed
// suite that each line's tests instantiate with a backend of their own
// (INSTANTIATE_TYPED_TEST_SUITE_P(<Line>Contract, SerialLineContract, <Backend>)).
//
// Every time is bounded from the read's own begin, taken after the peer has
// been set up and immediately before the call, or from a moment the peer
// logged: for a real line the moment before its bytes went out, so "not
// before the bytes came" holds on every clock, and nothing the test did
// before the read can make a read that ended early look late enough. A real
// clock adds the backend's tolerances; the virtual clock has none, so there
// every bound is exact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/SerialLine.h"

namespace offaccel::test {

using LineBytes = std::vector<uint8_t>;

// What the suite needs to know about a line and the peer at its other end.
template <class B>
concept SerialLineBackend = std::default_initializable<B> &&
    requires(B b, const LineBytes& bytes,
             const std::function<void(std::chrono::nanoseconds)>& sending,
             std::chrono::nanoseconds at, std::function<void()> action) {
  // Empty when the line can be tested here; otherwise why not (the test skips).
  { B::Unavailable() } -> std::same_as<std::string>;
  // How early a time-out may end (a timer tick) and how late any read
  // may return past the moment its rule names (scheduling on a loaded
  // machine); both zero on the virtual clock.
  { B::kEarly } -> std::convertible_to<std::chrono::nanoseconds>;
  { B::kLate } -> std::convertible_to<std::chrono::nanoseconds>;
  // Time is virtual: a 48 s read costs nothing, so such rows run here only.
  { B::kVirtualTime } -> std::convertible_to<bool>;
  // A waiting read wakes for whatever the peer sends. The simulated line
  // foresees only its own echo and ECU: a read without time-outs and
  // with nothing on the way returns at once instead of blocking for good.
  { B::kWakesForThePeer } -> std::convertible_to<bool>;
  // The error of opening a port that does not exist, and of any call on a closed line.
  { B::kNoSuchPort } -> std::convertible_to<int>;
  { B::kNotOpen } -> std::convertible_to<int>;
  { b.Line() } -> std::same_as<SerialLine&>;
  { b.Now() } -> std::same_as<std::chrono::nanoseconds>;
  // The port the peer is on, and one that does not exist.
  { b.Port() } -> std::same_as<std::string>;
  { b.MissingPort() } -> std::same_as<std::string>;
  // A further line object for `port`, made as the module makes one.
  { b.NewLine(std::string()) } -> std::same_as<std::unique_ptr<SerialLine>>;
  // The peer sends `bytes` now. Before any of them can be read it tells
  // `sending` the earliest moment the last of them can be (exact on the
  // simulated line).
  b.Send(bytes, sending);
  // Returns once everything sent has reached the line's receive queue.
  b.Settle();
  // Runs `action` on the peer's side once Now() has reached `at`, while the test's thread reads.
  b.At(at, std::move(action));
};

template <SerialLineBackend Backend>
class SerialLineContract : public testing::Test {
 protected:
  using nanoseconds = std::chrono::nanoseconds;

  struct ReadResult {
    int err = -1;
    LineBytes got;
    nanoseconds begin{};  // just before the call
    nanoseconds end{};    // just after it returned
  };

  static constexpr nanoseconds kEarly = Backend::kEarly;
  static constexpr nanoseconds kLate = Backend::kLate;

  void SetUp() override {
    if (const std::string why = Backend::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    backend_ = std::make_unique<Backend>();
    ASSERT_EQ(Line().Open(backend_->Port()), 0);
    ASSERT_EQ(Line().Purge(purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear), 0);
    ASSERT_EQ(Line().Configure(10400), 0);
  }

  SerialLine& Line() { return backend_->Line(); }
  Backend& Peer() { return *backend_; }

  // The peer sends `bytes`, and they have arrived before the next read.
  void SendBeforeRead(const LineBytes& bytes) {
    backend_->Send(bytes, [](nanoseconds) {});
    backend_->Settle();
  }
  // The peer sends `bytes` right before the next read; on the simulated line
  // they arrive while it waits. Returns the earliest moment the last can be read.
  nanoseconds SendAsReadBegins(const LineBytes& bytes) {
    nanoseconds last{};
    backend_->Send(bytes, [&last](nanoseconds at) { last = at; });
    return last;
  }
  // The peer sends `bytes` `after` the next read has begun; the moment the
  // last of them can be read is logged (Arrivals()).
  void SendDuringRead(nanoseconds after, LineBytes bytes) {
    planned_.push_back({after, [this, bytes] {
                          backend_->Send(bytes, [this](nanoseconds at) {
                            std::lock_guard lock(log_);
                            arrivals_.push_back(at);
                          });
                        }});
  }
  // The stop check turns true `after` the next read has begun; StopAt() logs when.
  void StopDuringRead(nanoseconds after) {
    stop_ = false;
    {
      std::lock_guard lock(log_);
      stopAt_.reset();
    }
    planned_.push_back({after, [this] {
                          {
                            std::lock_guard lock(log_);
                            stopAt_ = backend_->Now();
                          }
                          stop_ = true;
                        }});
  }
  // Lets the stop check look at the flag StopDuringRead sets.
  void CheckForStop() {
    Line().SetStopCheck([this] { return stop_.load(); });
  }

  // Reads up to `max` bytes under `timeouts`; the planned peer actions are
  // timed from the read's begin and dropped once it has returned.
  ReadResult TimedRead(const SerialTimeouts& timeouts, uint32_t max) {
    EXPECT_EQ(Line().SetTimeouts(timeouts), 0);
    ReadResult r;
    r.got.assign(max, 0);
    auto reading = std::make_shared<std::atomic<bool>>(true);
    const nanoseconds origin = backend_->Now();
    for (auto& [after, action] : planned_) {
      backend_->At(origin + after, [reading, action = std::move(action)] {
        if (*reading) action();
      });
    }
    planned_.clear();
    uint32_t count = 0;
    r.begin = backend_->Now();
    r.err = Line().Read(r.got.data(), max, count);
    r.end = backend_->Now();
    *reading = false;
    r.got.resize(count);
    return r;
  }

  // The read ended at `at`: not before it (less a timer tick) and not later than the tolerance.
  static void ExpectEndAt(const ReadResult& r, nanoseconds at) {
    EXPECT_GE(r.end, at - kEarly) << Ms(r.end - at) << " ms after the moment";
    EXPECT_LE(r.end, at + kLate) << Ms(r.end - at) << " ms after the moment";
  }

  std::vector<nanoseconds> Arrivals() {
    std::lock_guard lock(log_);
    return arrivals_;
  }
  nanoseconds StopAt() {
    std::lock_guard lock(log_);
    return stopAt_.value_or(nanoseconds::max());
  }

  static double Ms(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

  // The bytes 0, 1, 2, ... one per send, every `period` from the read's begin.
  void TrickleDuringRead(int count, nanoseconds period) {
    for (int i = 0; i < count; ++i) {
      SendDuringRead(i * period, {static_cast<uint8_t>(i)});
    }
  }
  // Nothing is waiting: a read under `timeouts` finds nothing, and what the
  // peer sends next is read as usual.
  void ExpectNothingWaiting(const SerialTimeouts& timeouts) {
    auto r = TimedRead(timeouts, 3);
    EXPECT_EQ(r.err, 0);
    EXPECT_TRUE(r.got.empty());
    SendBeforeRead({0x42});
    r = TimedRead(timeouts, 3);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.got, LineBytes{0x42});
  }
  // `got` is the start of the trickle 0, 1, 2, ...: nothing lost, doubled or reordered.
  static void ExpectTrickleStart(const LineBytes& got) {
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i) << "at " << i;
  }

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<std::pair<nanoseconds, std::function<void()>>> planned_;
  std::mutex log_;
  std::vector<nanoseconds> arrivals_;
  std::optional<nanoseconds> stopAt_;
  std::atomic<bool> stop_{false};
};

TYPED_TEST_SUITE_P(SerialLineContract);

using namespace std::chrono_literals;

// A read of n bytes returns as soon as the n-th byte is there, long before
// any time-out.
TYPED_TEST_P(SerialLineContract, ReadEndsAtTheCount) {
  // Already there: it returns at once.
  this->SendBeforeRead({0x11, 0x12, 0x13, 0x14, 0x15});
  auto r = this->TimedRead({0, 0, 2000, 0, 0}, 3);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.got, (LineBytes{0x11, 0x12, 0x13}));
  EXPECT_LE(r.end, r.begin + this->kLate) << this->Ms(r.end - r.begin) << " ms";

  // Arriving while it waits: it returns at the third byte, though the
  // interval time-out would let it wait for more.
  ASSERT_EQ(this->Line().Purge(purgeRxClear), 0);
  const auto third = this->SendAsReadBegins({0x21, 0x22, 0x23});
  this->SendAsReadBegins({0x24, 0x25});
  r = this->TimedRead({200, 15, 2000, 0, 0}, 3);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.got, (LineBytes{0x21, 0x22, 0x23}));
  this->ExpectEndAt(r, std::max(third, r.begin));
  // The two bytes after the third may still be on their way: they are let in
  // before the purge, or they would come after it into the next read.
  this->Peer().Settle();

  // With no time-out at all it waits for all n, however late they come. (The
  // simulated line cannot wait for bytes it does not foresee: with nothing
  // on the way it returns at once rather than block for good.)
  if (!TypeParam::kWakesForThePeer) return;
  ASSERT_EQ(this->Line().Purge(purgeRxClear), 0);
  this->SendDuringRead(60ms, {0x01, 0x02});
  this->SendDuringRead(120ms, {0x03});
  r = this->TimedRead({}, 3);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.got, (LineBytes{0x01, 0x02, 0x03}));
  const auto arrivals = this->Arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  this->ExpectEndAt(r, arrivals[1]);
}

// Once a byte has come, silence for the interval time-out ends the read with
// what came; bytes already waiting start the interval when the read begins.
TYPED_TEST_P(SerialLineContract, ReadEndsAtTheIntervalAfterAByte) {
  struct Case {
    const char* name;
    bool waiting;  // sent before the read (else as it begins)
    LineBytes bytes;
    SerialTimeouts timeouts;
  } cases[] = {
      {"waiting, no total", true, {0x55, 0x08}, {60, 0, 0, 0, 0}},
      {"waiting, total far off", true, {0x01, 0x02, 0x03}, {40, 0, 3000, 0, 0}},
      {"arriving, total far off", false, LineBytes(5, 0x11), {200, 15, 3000, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(this->Line().Purge(purgeRxClear), 0);
    std::chrono::nanoseconds last{};
    if (c.waiting) {
      this->SendBeforeRead(c.bytes);
    } else {
      last = this->SendAsReadBegins(c.bytes);
    }
    const auto r = this->TimedRead(c.timeouts, 30);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.got, c.bytes);
    this->ExpectEndAt(
        r, std::max(last, r.begin) + std::chrono::milliseconds(c.timeouts.ReadIntervalTimeout));
  }
}

// The total time-out, multiplier x n + constant from the read's begin, ends
// a read with no byte, cuts an interval short and ends a trickle that never
// lets the interval expire. A time-out is no error: the read succeeds with
// what came.
TYPED_TEST_P(SerialLineContract, ReadEndsAtTheTotalTimeOutWithoutAnError) {
  struct Case {
    const char* name;
    SerialTimeouts timeouts;
    uint32_t n;
    std::chrono::milliseconds total;
    bool virtualOnly;
  } silent[] = {
      {"constant only", {0, 0, 80, 0, 0}, 4, 80ms, false},
      {"multiplier and constant, interval unused", {300, 15, 100, 5, 0}, 2, 130ms, false},
      {"multiplier only", {300, 15, 0, 5, 0}, 5, 75ms, false},
      {"fast initialisation read of 10", {300, 15, 100, 5, 0}, 10, 250ms, false},
      {"5-baud profile, any n", {70, 0, 400, 5, 0}, 3, 400ms, false},
      {"the exchange's longest read", {200, 15, 100, 5, 0}, 3200, 48100ms, true},
  };
  for (const Case& c : silent) {
    if (c.virtualOnly && !TypeParam::kVirtualTime) continue;
    SCOPED_TRACE(c.name);
    const auto r = this->TimedRead(c.timeouts, c.n);
    EXPECT_EQ(r.err, 0);
    EXPECT_TRUE(r.got.empty());
    this->ExpectEndAt(r, r.begin + c.total);
  }

  // Bytes came, then silence: the total ends the read long before the interval would.
  this->SendAsReadBegins(LineBytes(5, 0x11));
  auto r = this->TimedRead({5000, 0, 100, 0, 0}, 30);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.got, LineBytes(5, 0x11));
  this->ExpectEndAt(r, r.begin + 100ms);

  // A byte every 20 ms never lets a 200 ms interval expire; the total of
  // 10 x 10 + 50 = 150 ms does.
  this->TrickleDuringRead(12, 20ms);
  r = this->TimedRead({200, 10, 50, 0, 0}, 10);
  EXPECT_EQ(r.err, 0);
  EXPECT_FALSE(r.got.empty());
  EXPECT_LT(r.got.size(), 10u);
  this->ExpectTrickleStart(r.got);
  this->ExpectEndAt(r, r.begin + 150ms);
}

// A receive purge drops what has come and not been read; what comes after
// it is read as usual.
TYPED_TEST_P(SerialLineContract, PurgeDropsWhatWasReceived) {
  for (unsigned flags : {unsigned{purgeRxClear}, unsigned{purgeRxAbort | purgeRxClear}}) {
    SCOPED_TRACE(flags);
    this->SendBeforeRead({0x55, 0x08, 0x08});
    ASSERT_EQ(this->Line().Purge(flags), 0);
    this->ExpectNothingWaiting({20, 0, 100, 5, 0});
  }
}

// A stop request ends a read in progress within kStopResponseTime, as a
// time-out would: successfully, with every byte that came before it, in
// order. Reads without any time-out stop too. Without a check the time-outs
// alone end a read.
TYPED_TEST_P(SerialLineContract, StopRequestEndsAReadWithWhatCame) {
  struct Case {
    const char* name;
    SerialTimeouts timeouts;
    bool trickle;  // a byte every 30 ms keeps the read going
    std::chrono::milliseconds stopAfter;
    bool blocksForGood;  // but for the stop, the read would never end
  } cases[] = {
      {"exchange read of 48 s, bytes coming", {300, 15, 48000, 0, 0}, true, 310ms, false},
      {"no time-out, bytes coming", {}, true, 310ms, true},
      {"nothing coming", {300, 15, 5000, 5, 0}, false, 200ms, false},
  };
  this->CheckForStop();
  for (const Case& c : cases) {
    if (c.blocksForGood && !TypeParam::kWakesForThePeer) continue;
    SCOPED_TRACE(c.name);
    if (c.trickle) this->TrickleDuringRead(50, 30ms);
    this->StopDuringRead(c.stopAfter);
    const auto r = this->TimedRead(c.timeouts, 200);
    EXPECT_EQ(r.err, 0);
    const auto stopAt = this->StopAt();
    EXPECT_GE(r.end, stopAt);  // it was the stop that ended it
    EXPECT_LE(r.end, stopAt + kStopResponseTime + this->kLate)
        << this->Ms(r.end - stopAt) << " ms after the stop";
    if (c.trickle) {
      EXPECT_GE(r.got.size(), 5u);
      EXPECT_LT(r.got.size(), 200u);
      this->ExpectTrickleStart(r.got);
    } else {
      EXPECT_TRUE(r.got.empty());
    }
    // Trickle bytes still under way when the read ended are dropped.
    this->Peer().Settle();
    ASSERT_EQ(this->Line().Purge(purgeRxClear), 0);
  }

  this->Line().SetStopCheck({});  // the flag is still set, but nobody asks
  const auto r = this->TimedRead({0, 0, 150, 5, 0}, 10);
  EXPECT_EQ(r.err, 0);
  EXPECT_TRUE(r.got.empty());
  this->ExpectEndAt(r, r.begin + 150ms);
}

// Close, a second Close, calls on a closed line, a port that does not exist,
// and opening again: the line reads as before.
TYPED_TEST_P(SerialLineContract, OpensClosesAndOpensAgain) {
  SerialLine& line = this->Line();
  EXPECT_TRUE(line.IsOpen());
  line.Close();
  EXPECT_FALSE(line.IsOpen());
  line.Close();  // closing a closed line does nothing
  EXPECT_FALSE(line.IsOpen());

  uint8_t byte = 0x5A;
  uint32_t count = 99;
  int32_t rate = 0;
  EXPECT_EQ(line.Read(&byte, 1, count), TypeParam::kNotOpen);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(line.Write(&byte, 1, count), TypeParam::kNotOpen);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(line.Purge(purgeRxClear), TypeParam::kNotOpen);
  EXPECT_EQ(line.ReadRate(rate), TypeParam::kNotOpen);

  const std::string missing = this->Peer().MissingPort();
  const std::unique_ptr<SerialLine> nowhere = this->Peer().NewLine(missing);
  EXPECT_EQ(nowhere->Open(missing), TypeParam::kNoSuchPort);
  EXPECT_FALSE(nowhere->IsOpen());

  ASSERT_EQ(line.Open(this->Peer().Port()), 0);
  EXPECT_TRUE(line.IsOpen());
  ASSERT_EQ(line.Configure(10400), 0);
  this->ExpectNothingWaiting({0, 0, 50, 0, 0});
}

REGISTER_TYPED_TEST_SUITE_P(SerialLineContract, ReadEndsAtTheCount, ReadEndsAtTheIntervalAfterAByte,
                            ReadEndsAtTheTotalTimeOutWithoutAnError, PurgeDropsWhatWasReceived,
                            StopRequestEndsAReadWithWhatCame, OpensClosesAndOpensAgain);

}  // namespace offaccel::test
