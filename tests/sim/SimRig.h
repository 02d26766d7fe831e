#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/SimFrames.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "support/Bytes.h"

namespace offaccel::simtest {

using namespace std::chrono_literals;
using test::Bytes;
using test::Concat;
using test::WithChecksum;

// The time-out sets the module loads for the fast initialisation, the
// exchange and the 5-baud initialisation.
inline constexpr SerialTimeouts kFastInitTimeouts{300, 15, 100, 5, 0};
inline constexpr SerialTimeouts kExchangeTimeouts{200, 15, 100, 5, 0};
inline constexpr SerialTimeouts kFiveBaudTimeouts{70, 0, 400, 5, 0};

// A request frame in the address form from tester 0xF1 to `target`.
inline Bytes AddressFrame(const Bytes& data, uint8_t target = 0x10) {
  return WithChecksum(Concat({{static_cast<uint8_t>(0x80 + data.size()), target, 0xF1}, data}));
}

// A simulated line on a virtual clock, opened at 10400 bit/s, driven the way the module drives it.
struct SimRig {
  explicit SimRig(SimScenario scenario = {}) : line(clock, std::move(scenario)) {
    EXPECT_EQ(line.Open("SIM"), 0);
    EXPECT_EQ(line.Configure(10400), 0);
  }

  void Pulse(std::chrono::nanoseconds low, std::chrono::nanoseconds high) {
    line.SetBreak();
    clock.Advance(low);
    line.ClearBreak();
    clock.Advance(high);
  }

  void Write(const Bytes& bytes) {
    uint32_t written = 0;
    EXPECT_EQ(line.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written), 0);
    EXPECT_EQ(written, bytes.size());
  }

  Bytes Read(uint32_t max, const SerialTimeouts& timeouts) {
    EXPECT_EQ(line.SetTimeouts(timeouts), 0);
    Bytes buffer(max);
    uint32_t got = 0;
    EXPECT_EQ(line.Read(buffer.data(), max, got), 0);
    buffer.resize(got);
    return buffer;
  }

  // A well-timed fast initialisation with StartCommunication; returns what came back.
  Bytes FastWakeUp() {
    Pulse(25ms, 25ms - line.Scenario().txLatency);
    Write(AddressFrame({0x81}));
    return Read(30, kFastInitTimeouts);
  }

  // Sends `request` and reads what follows under the exchange time-outs.
  Bytes Exchange(const Bytes& request) {
    Write(request);
    return Read(3200, kExchangeTimeouts);
  }

  VirtualClock clock{0};
  SimLine line;
};

}  // namespace offaccel::simtest
