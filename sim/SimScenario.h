#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/AdapterIdentity.h"

namespace offaccel {

// Header form the simulated ECU answers in.
enum class SimAnswerForm { Iso9141, Address, NoAddress };

// How the simulated ECU treats one request service (keyed by service byte).
struct SimServiceBehaviour {
  enum Kind { Positive, Negative, Silent };
  Kind kind = Positive;
  uint8_t negativeCode = 0x12;  // response code of a negative answer
  // The service byte its negative and pending answers carry (as an ECU that
  // mixes up its answers would): 0 for the request's own.
  uint8_t negativeService = 0;
  // Number of 7F <sid> 78 answers ahead of the final one; -1 = pending forever.
  int pendingCount = 0;
  // The pending answers and the final one come in the same read.
  bool pendingSameRead = false;
  // The final answer comes before the pending one (in the same read).
  bool finalBeforePending = false;
  bool wrongChecksum = false;
  // Answer only from this attempt (1-based wake-up count) on; 0 = always.
  int answerFromAttempt = 0;
};

// How closely the ECU checks a fast-initialisation pulse: the largest
// deviation of TiniL from 25 ms and of TWUP (low plus high, up to the first
// start bit) from 50 ms that it still answers.
struct SimFastTolerance {
  std::chrono::microseconds low;
  std::chrono::microseconds wakeUp;
};
// Exactly ISO 14230-2: the tester's own tolerances.
inline constexpr SimFastTolerance kIsoFastTolerance{std::chrono::milliseconds(1),
                                                    std::chrono::milliseconds(1)};
// An ECU as found in cars: it also wakes to a pulse whose high phase a USB
// adapter's transmit latency has stretched (25 ms asked, TWUP 52 ms), and to
// one that a busy tester shaped a little late.
inline constexpr SimFastTolerance kFieldFastTolerance{std::chrono::milliseconds(2),
                                                      std::chrono::milliseconds(5)};

// What the port's `Drain` waits for before it returns.
enum class SimDrain {
  // Until the last byte has left the line, stop bit included (a UART that
  // reports its transmitter empty).
  LineFree,
  // Not at all (a pseudo-terminal).
  AtOnce,
  // Until the chip has the bytes: the USB write has completed, the bytes are
  // not yet on the line (Linux ch341, which has no transmit-empty check;
  // every Windows driver's FlushFileBuffers).
  HandedToChip,
  // Until the chip has the bytes, then the transmitter is asked whether it is
  // empty, and again after every poll period of 10 bit times rounded down to
  // whole jiffies at HZ 1000 (Linux ftdi_sio, cp210x): up to one period after
  // the line is free, about 27 ms at 360 bit/s.
  PolledTransmitter,
};

// How the chip's driver on the tester's system serves the port calls.
struct SimDriver {
  SimDrain drain = SimDrain::LineFree;
  // How long each break call (set or clear) takes; the line changes as the
  // call returns.
  std::chrono::microseconds breakCall{0};
  // The rate read back is the one asked for, not the one the chip makes
  // (Windows drivers keep the asked rate in the port's settings).
  bool readsBackAsked = false;
  // A break call fails with this system error and changes nothing (0: never).
  int breakCallError = 0;
  // The first clear call that ends a break takes this much longer, once in
  // the port's life (a driver's first break request can be slow).
  std::chrono::microseconds firstClearCallExtra{0};
  // False: the break calls succeed but never reach the line (the adapter
  // passes bytes only).
  bool breakReachesLine = true;
  // The port's low-latency request (made with each rate) sets the chip's
  // latency timer to 1 ms while the port is open, whoever asks (Linux
  // ftdi_sio); false where the timer is the device's own setting (Windows)
  // or the chip has none.
  bool lowLatencyLowersTimer = false;
};

// One simulated adapter and ECU, as plain data.
struct SimScenario {
  // Adapter.
  bool portExists = true;      // false: opening the port fails with ENOENT
  bool adapterPresent = true;  // false: nothing at all comes back
  bool ecuPresent = true;      // false: the adapter only echoes
  // Delay from a write call to its first start bit on the line (USB adapters).
  std::chrono::microseconds txLatency{2000};
  // Largest number of bytes one read delivers (0 = no limit): splits answers over reads.
  uint32_t maxBytesPerRead = 0;
  // What the port's device says it is.
  AdapterIdentity identity{
      AdapterIdentity::Kind::Simulated, "ftdi_sio", "0403:6001", "FTDI", "FT232R USB UART", 1, {}};

  // Bytes the receiver makes of a break: 1 as a rule, none (an emulator on a
  // pseudo-terminal), two (a break read as two characters).
  int pulseBytes = 1;

  // Adapter chip.
  // A chip without a break of its own (CH34x on Linux) sends a NUL at a very
  // low rate instead: the line stays low this long whatever was asked (0: a
  // true break) and rises by itself; the clear call returns only when two
  // bit times more have passed since the set call (stop bit and margin).
  std::chrono::milliseconds fakeBreak{0};
  // The rate the chip really makes for an asked one, in bit/s (a fixed rate
  // table, or what its clock's divisors come nearest to); rates missing here
  // are made exactly.
  std::map<int32_t, double> rateTable;
  // Received bytes reach the reader only at the next multiple of this (an
  // FTDI latency timer; 0: at once).
  std::chrono::milliseconds receiveLatency{0};
  // The driver of the chip on the tester's system.
  SimDriver driver;
  // A command adapter (ELM327 type): it talks AT commands at its own rate,
  // passes nothing to the K-Line and neither echoes line bytes nor breaks.
  bool commandAdapter = false;
  // What the adapter gives back of each write: exactly it, as a rule.
  enum class Echo {
    Exact,
    Doubled,  // the whole write twice
    Partial,  // every second byte of it lost
    Wrong,    // each byte with its lowest bit turned over
  };
  Echo echo = Echo::Exact;

  // The ECU's line rate; 0: the first rate the tester configures, as a car's
  // ECU runs at the rate its "dev.ini" names.
  int32_t ecuBaud = 0;

  // ECU.
  uint8_t ecuAddress = 0x10;        // the address it answers to (5-baud and target byte)
  uint8_t responderAddress = 0x10;  // source byte of its answers
  SimAnswerForm answerForm = SimAnswerForm::Address;
  bool accept5Baud = true;
  bool acceptFast = true;
  // Empty: any pulse wakes the ECU.
  std::optional<SimFastTolerance> fastTolerance = kIsoFastTolerance;
  uint8_t syncByte = 0x55;
  uint8_t kw1 = 0x08;
  uint8_t kw2 = 0x08;
  bool sendInvertedAddress = true;
  // Time from the end of a request to the first byte of the answer (P2).
  std::chrono::milliseconds answerDelay{25};
  // Pause between two bytes the ECU sends (P1).
  std::chrono::microseconds interByteTime{1000};
  // Pause between two answers that come in separate bursts (pending, then
  // final): longer than the tester's read interval, so each burst ends a read.
  std::chrono::milliseconds pendingGap{300};
  // 5-baud handshake: end of the address to sync (W1), sync to KW1 (W2),
  // KW1 to KW2 (W3), the tester's inverted KW2 to the inverted address (W4).
  std::chrono::milliseconds w1{100};
  std::chrono::milliseconds w2{10};
  std::chrono::milliseconds w3{5};
  std::chrono::milliseconds w4{30};
  // The first this many wake-ups (fast pulses or 5-baud addresses, well timed
  // or not) go unanswered, as if the ECU were not yet powered.
  int silentWakeUps = 0;
  // Per service byte of the request; services missing here answer positively.
  std::map<uint8_t, SimServiceBehaviour> services;
};

}  // namespace offaccel
